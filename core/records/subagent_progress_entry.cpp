/*
 * Converts one progress report to and from a JSON object of three required keys.
 */
#include "core/records/subagent_progress_entry.hpp"

#include "base/json/record_reader.hpp"

namespace nyx::subagent_task_tracker {

void SubagentProgressEntry::to_json(json::Writer& w) const {
  w.begin_object()
      .field("timestamp_ms", timestamp_ms)
      .field("status", status)
      .field("metadata", metadata)
      .end_object();
}

SubagentProgressEntry SubagentProgressEntry::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"timestamp_ms", "status", "metadata"};
  const json::RecordReader r(v, "struct SubagentProgressEntry", kFields);
  // Braces evaluate from left to right, so a missing timestamp_ms is reported before a missing
  // status or metadata.
  return {r.required<std::uint64_t>("timestamp_ms"), r.required<std::string>("status"),
          r.required<json::Value>("metadata")};
}

}  // namespace nyx::subagent_task_tracker
