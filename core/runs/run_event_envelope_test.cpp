/*
 * Pins the exact JSON of a run event's envelope, and that projecting the envelope keeps its
 * metadata and turn.
 */
#include "core/runs/run_event_envelope.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json/writer.hpp"
#include "core/events/event_projection.hpp"

namespace nyx::runs {
namespace {

std::string envelope_text(const events::EventEnvelopeV1& e) {
  std::string out;
  json::Writer w(out);
  e.to_json(w);
  return out;
}

TEST(RunEventEnvelopeV1, CarriesTheRunMetadata) {
  // Sequence 7 and turn 2 differ, so a mix-up of the two would show in the text.
  const RunEventRecord record{7, 1700000000123, events::AgentEvent(events::TurnStart{2})};
  const auto envelope = run_event_envelope_v1(record, "run-1", "s1");
  // The text comparison also pins key order: sequence comes before session_id although the builder
  // lists session_id first.
  EXPECT_EQ(envelope_text(envelope),
            R"({"version":1,"type":"turn_start","payload":{"turn":2},)"
            R"("metadata":{"run_id":"run-1","sequence":7,"session_id":"s1","timestamp_ms":1700000000123}})");

  const auto projection = events::AgentEventProjectionV1::from(envelope);
  EXPECT_EQ(projection.metadata_json,
            R"({"run_id":"run-1","sequence":7,"session_id":"s1","timestamp_ms":1700000000123})");
  EXPECT_EQ(projection.metadata, envelope.metadata);
  EXPECT_EQ(projection.turn, 2u);
}

}  // namespace
}  // namespace nyx::runs
