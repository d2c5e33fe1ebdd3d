#include "core/records/run_event_record.hpp"

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"

namespace nyx::runs {
namespace {

constexpr std::string_view kRunEventRecordFields[] = {"sequence", "timestamp_ms", "event"};
constexpr std::string_view kRunEventRecordForm = "struct RunEventRecord with 3 elements";
// What to_json writes around the two numbers and the event, in compact style.
constexpr std::size_t kRecordFrameBytes =
    std::string_view(R"({"sequence":,"timestamp_ms":,"event":})").size();

// Four digits a round: a time stamp in milliseconds has 13.
std::size_t decimal_digits(std::uint64_t v) {
  for (std::size_t n = 1;; n += 4, v /= 10000) {
    if (v < 10) return n;
    if (v < 100) return n + 1;
    if (v < 1000) return n + 2;
    if (v < 10000) return n + 3;
  }
}

template <class V>
RunEventRecord read_record(V& v) {
  const json::Value* found[3] = {nullptr, nullptr, nullptr};
  if (v.is_object()) {
    for (std::size_t i = 0; i < 3; ++i)
      found[i] = json::find_member(std::as_const(v), kRunEventRecordFields[i]);
  } else if (v.is_array()) {
    if (v.size() > 3) throw json::invalid_length(v.size(), "3 elements in sequence");
    for (std::size_t i = 0; i < v.size(); ++i) found[i] = &v[i];
  } else {
    throw json::invalid_type(v, "struct RunEventRecord");
  }
  // Every value given must fit before a missing member is named.
  std::uint64_t sequence = found[0] ? json::from_value<std::uint64_t>(*found[0]) : 0;
  std::uint64_t timestamp = found[1] ? json::from_value<std::uint64_t>(*found[1]) : 0;
  std::optional<events::AgentEvent> event;
  if (found[2]) {
    if constexpr (std::is_const_v<V>) {
      event.emplace(events::AgentEvent::from_json(*found[2]));
    } else {
      // `v` is owned here: the event's texts and values are moved out of it.
      event.emplace(events::AgentEvent::from_json(std::move(const_cast<json::Value&>(*found[2]))));
    }
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (found[i]) continue;
    if (v.is_array()) throw json::invalid_length(i, kRunEventRecordForm);
    throw json::missing_field(kRunEventRecordFields[i]);
  }
  return RunEventRecord{sequence, timestamp, std::move(*event)};
}

}  // namespace

void RunEventRecord::to_json(json::Writer& w) const {
  w.begin_object().field("sequence", sequence).field("timestamp_ms", timestamp_ms).key("event");
  event.to_json(w);
  w.end_object();
}

RunEventRecord RunEventRecord::from_json(const json::Value& v) { return read_record(v); }
RunEventRecord RunEventRecord::from_json(json::Value&& v) { return read_record(v); }

RunEventRecord RunEventRecord::from_text(std::string_view text) {
  json::Value v = json::parse(text, json::kRecordParse);
  return read_record(v);
}

std::uint64_t serialized_event_record_len(const RunEventRecord& record) {
  try {
    // The event's text is counted, not written; the frame and the two
    // numbers around it are counted too, byte for byte what to_json writes.
    return kRecordFrameBytes + decimal_digits(record.sequence) + decimal_digits(record.timestamp_ms) +
           record.event.compact_json_size();
  } catch (const std::exception&) {
    return std::numeric_limits<std::uint64_t>::max();
  }
}

}  // namespace nyx::runs
