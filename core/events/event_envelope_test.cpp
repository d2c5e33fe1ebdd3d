/*
 * Checks that an AgentEvent becomes a host envelope with its protocol name as type and its other
 * members as payload, and that a writer producing something else is refused. The first two tests
 * use the real event tables and writer. The last passes forged writers to
 * EventEnvelopeV1::try_from through failure_of and reads the EventProtocolError each one causes.
 */
#include "core/events/event_envelope.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/json/writer.hpp"
#include "core/events/event_projection.hpp"

namespace nyx::events {
namespace {

using json::Value;

std::string envelope_text(const EventEnvelopeV1& e) {
  std::string out;
  json::Writer w(out);
  e.to_json(w);
  return out;
}

TEST(AgentEventTypesV1, TableAgreesWithTheEventWriter) {
  EXPECT_EQ(kAgentEventTypesV1.front(), "agent_start");
  EXPECT_EQ(kAgentEventTypesV1.back(), "peer_invocation");
  // Compares the two tables index by index, so a tag renamed or moved in only one of them fails
  // here with its index printed.
  for (std::size_t i = 0; i < AgentEvent::kKindCount; ++i) {
    EXPECT_EQ(kAgentEventTypesV1[i], kAgentEventTags[i]) << i;
  }
}

TEST(EventEnvelopeV1, PayloadIsTheEventWithoutItsType) {
  const AgentEvent event = ToolExecutionStart{"c1", "read", Value{{"path", "a"}, {"limit", 2}}};
  const auto envelope = EventEnvelopeV1::try_from(event);
  EXPECT_EQ(envelope.version, 1);
  EXPECT_EQ(envelope.type, "tool_execution_start");
  EXPECT_FALSE(envelope.payload.contains("type"));
  EXPECT_EQ(envelope.metadata, std::nullopt);
  // Declared member order, payload keys in byte order, no "metadata" member.
  EXPECT_EQ(
      envelope_text(envelope),
      R"({"version":1,"type":"tool_execution_start","payload":{"args":{"limit":2,"path":"a"},"id":"c1","name":"read"}})");
}

// Returns the error for a fixed TextDelta, whose protocol name is text_delta. If no
// EventProtocolError comes, the throw after the catch keeps an accepted forgery from passing
// unnoticed.
EventProtocolError failure_of(const EventEnvelopeV1::EventWriter& writer) {
  try {
    EventEnvelopeV1::try_from(AgentEvent(TextDelta{"hi"}), writer);
  } catch (const EventProtocolError& e) {
    return e;
  }
  throw std::logic_error("the forged writer was accepted");
}

TEST(EventEnvelopeV1, ForgedWritersFailInTheFixedOrder) {
  using K = EventProtocolError::Kind;
  const auto throwing =
      failure_of([](const AgentEvent&) -> Value { throw std::runtime_error("out of ink"); });
  EXPECT_EQ(throwing.kind(), K::SerializationFailed);
  EXPECT_STREQ(throwing.what(), "failed to serialize agent event: out of ink");

  const char* shape = "serialized AgentEvent must be a JSON object with a string `type` field";
  // One value that is no object, one without type, and two whose type is a number or null: all
  // four must give the same error.
  for (const Value& written : {Value::array({"text_delta"}), Value{{"text", "hi"}},
                               Value{{"type", 3}, {"text", "hi"}}, Value{{"type", nullptr}}}) {
    const auto e = failure_of([&](const AgentEvent&) { return written; });
    EXPECT_EQ(e.kind(), K::InvalidShape) << written.dump();
    EXPECT_STREQ(e.what(), shape);
  }

  // Starts from the real value and changes just the name, so the shape is still valid and the
  // comparison with text_delta is what fails.
  const auto drift = failure_of([](const AgentEvent& e) {
    Value v = e.to_value();
    v["type"] = "text_chunk";
    return v;
  });
  EXPECT_EQ(drift.kind(), K::TypeDrift);
  EXPECT_EQ(drift.canonical(), "text_delta");
  EXPECT_EQ(drift.serialized(), "text_chunk");
  EXPECT_STREQ(drift.what(),
               "AgentEvent wire type drifted: canonical type is `text_delta`, AgentEvent::to_value emitted "
               "`text_chunk`");
}

}  // namespace
}  // namespace nyx::events
