/*
 * Converts a workflow's saved progress to and from JSON, and turns its list of steps into a lookup
 * by task id. A checkpoint writes its steps as a nested array, and reading it back builds each of
 * them as a WorkflowStepRecord.
 */
#include "core/records/workflow_checkpoint.hpp"

#include "base/json/record_reader.hpp"

namespace nyx::orchestration {

void WorkflowStepRecord::to_json(json::Writer& w) const {
  w.begin_object().field("task_id", task_id).field("outcome", outcome).end_object();
}

WorkflowStepRecord WorkflowStepRecord::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"task_id", "outcome"};
  const json::RecordReader r(v, "struct WorkflowStepRecord", kFields);
  WorkflowStepRecord record;
  record.task_id = r.required<std::string>("task_id");
  record.outcome = r.required<StepOutcome>("outcome");
  return record;
}

std::map<std::string, StepOutcome> WorkflowCheckpoint::completed() const {
  std::map<std::string, StepOutcome> out;
  // Walks the steps in stored order and overwrites on a repeated id, so the last record stays. A
  // plain insert would keep the first.
  for (const auto& step : steps) out.insert_or_assign(step.task_id, step.outcome);
  return out;
}

void WorkflowCheckpoint::to_json(json::Writer& w) const {
  w.begin_object()
      .field("schema_version", schema_version)
      .field("workflow_id", workflow_id)
      .field("steps", steps)
      .field("checkpoint_ms", checkpoint_ms)
      .end_object();
}

WorkflowCheckpoint WorkflowCheckpoint::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"schema_version", "workflow_id", "steps", "checkpoint_ms"};
  const json::RecordReader r(v, "struct WorkflowCheckpoint", kFields);
  WorkflowCheckpoint c;
  // Falls back to 0, not to the member's default of 1, so that an unversioned record can be told
  // from a current one.
  c.schema_version = r.defaulted<std::uint32_t>("schema_version", 0);
  c.workflow_id = r.required<std::string>("workflow_id");
  c.steps = r.required<std::vector<WorkflowStepRecord>>("steps");
  c.checkpoint_ms = r.required<std::uint64_t>("checkpoint_ms");
  return c;
}

}  // namespace nyx::orchestration
