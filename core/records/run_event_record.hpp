#pragma once

#include <cstdint>
#include <string_view>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/events/agent_event.hpp"

namespace nyx::runs {

// One recorded event of a run.
struct RunEventRecord {
  std::uint64_t sequence = 0;      // the event's number within its run
  std::uint64_t timestamp_ms = 0;  // when it was recorded
  events::AgentEvent event;

  // {"sequence", "timestamp_ms", "event"}.
  void to_json(json::Writer& w) const;

  // An object (all three members required, first missing named in that
  // order) or an array of exactly the three values.
  static RunEventRecord from_json(const json::Value& v);
  static RunEventRecord from_json(json::Value&& v);
  // Parses strictly, within the JSON layer's nesting limit.
  static RunEventRecord from_text(std::string_view text);

  friend bool operator==(const RunEventRecord&, const RunEventRecord&) = default;
};

// The record's size as compact JSON, on which byte retention rests; the
// largest value when it cannot be written.
std::uint64_t serialized_event_record_len(const RunEventRecord& record);

}  // namespace nyx::runs
