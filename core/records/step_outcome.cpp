/*
 * Builds the outcome of a failed step and converts outcomes to and from JSON. What writing leaves
 * out, reading restores as absent or empty, so an outcome without structured value or anchors
 * comes back equal.
 */
#include "core/records/step_outcome.hpp"

#include "base/json/record_reader.hpp"

namespace nyx::orchestration {

StepOutcome StepOutcome::failed(std::string task_id, std::string agent, std::string error) {
  StepOutcome out;
  // Has to come before the next line, which moves task_id away: for "t9" this gives "task-run-t9".
  // `success` is not set, as it starts out false.
  out.session_id = "task-run-" + task_id;
  out.task_id = std::move(task_id);
  out.agent = std::move(agent);
  out.output = std::move(error);
  return out;
}

void StepOutcome::to_json(json::Writer& w) const {
  w.begin_object()
      .field("task_id", task_id)
      .field("session_id", session_id)
      .field("agent", agent)
      .field("output", output)
      .field("success", success)
      .optional_field("structured", structured);
  // An empty list and a missing key mean the same; from_json turns the latter back into an empty
  // list.
  if (!source_anchors.empty()) w.field("source_anchors", source_anchors);
  w.end_object();
}

std::string StepOutcome::to_compact_json() const {
  std::string out;
  json::Writer w(out);
  to_json(w);
  return out;
}

StepOutcome StepOutcome::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"task_id", "session_id", "agent",         "output",
                                                 "success", "structured", "source_anchors"};
  const json::RecordReader r(v, "struct StepOutcome", kFields);
  StepOutcome out;
  out.task_id = r.required<std::string>("task_id");
  out.session_id = r.required<std::string>("session_id");
  out.agent = r.required<std::string>("agent");
  out.output = r.required<std::string>("output");
  out.success = r.required<bool>("success");
  // A null here reads as absent, just like a missing key.
  out.structured = r.optional<json::Value>("structured");
  out.source_anchors =
      r.optional<std::vector<ToolSourceAnchor>>("source_anchors").value_or(std::vector<ToolSourceAnchor>{});
  return out;
}

}  // namespace nyx::orchestration
