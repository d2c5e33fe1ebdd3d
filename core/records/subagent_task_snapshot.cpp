/*
 * Converts the state of a delegated task to and from JSON, including its anchors and progress
 * reports. Nested records use their own conversions, and the status travels as its text. Reading
 * goes through the fields in declared order and stops at the first one that is missing or does not
 * fit.
 */
#include "core/records/subagent_task_snapshot.hpp"

#include "base/json/error.hpp"
#include "base/json/record_reader.hpp"

namespace nyx::subagent_task_tracker {

// Leaving out an absent `success` keeps "not known" apart from a written false.
void SubagentTaskSnapshot::to_json(json::Writer& w) const {
  w.begin_object()
      .field("task_id", task_id)
      .field("parent_session_id", parent_session_id)
      .field("child_session_id", child_session_id)
      .field("agent", agent)
      .field("description", description)
      .field("status", to_string(status))
      .field("started_ms", started_ms)
      .field("updated_ms", updated_ms)
      .optional_field("finished_ms", finished_ms)
      .optional_field("output", output)
      .optional_field("success", success);
  if (!source_anchors.empty()) w.field("source_anchors", source_anchors);
  // Written even when empty, as [], because from_json requires this key; source_anchors may be
  // left out because reading fills in an empty list.
  w.field("progress", progress).end_object();
}

std::string SubagentTaskSnapshot::to_compact_json() const {
  std::string out;
  json::Writer w(out);
  to_json(w);
  return out;
}

SubagentTaskSnapshot SubagentTaskSnapshot::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {
      "task_id", "parent_session_id", "child_session_id", "agent",       "description",
      "status",  "started_ms",        "updated_ms",       "finished_ms", "output",
      "success", "source_anchors",    "progress"};
  const json::RecordReader r(v, "struct SubagentTaskSnapshot", kFields);
  SubagentTaskSnapshot s;
  s.task_id = r.required<std::string>("task_id");
  s.parent_session_id = r.required<std::string>("parent_session_id");
  s.child_session_id = r.required<std::string>("child_session_id");
  s.agent = r.required<std::string>("agent");
  s.description = r.required<std::string>("description");
  // Looked up by hand so that the value can go straight to subagent_status_from_json, which does
  // its own type check. A null pointer means the key is missing and must be caught before the
  // dereference below.
  const json::Value* status = r.find("status");
  if (!status) throw json::missing_field("status");
  s.status = subagent_status_from_json(*status);
  s.started_ms = r.required<std::uint64_t>("started_ms");
  s.updated_ms = r.required<std::uint64_t>("updated_ms");
  s.finished_ms = r.optional<std::uint64_t>("finished_ms");
  s.output = r.optional<std::string>("output");
  s.success = r.optional<bool>("success");
  // A missing key gives an empty list, matching what to_json leaves out.
  s.source_anchors = r.optional<std::vector<orchestration::ToolSourceAnchor>>("source_anchors")
                         .value_or(std::vector<orchestration::ToolSourceAnchor>{});
  s.progress = r.required<std::vector<SubagentProgressEntry>>("progress");
  return s;
}

}  // namespace nyx::subagent_task_tracker
