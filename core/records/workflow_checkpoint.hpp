#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/records/step_outcome.hpp"

namespace nyx::orchestration {

inline constexpr std::uint32_t kWorkflowCheckpointSchemaVersion = 1;

// One step a workflow finished successfully.
struct WorkflowStepRecord {
  std::string task_id;
  StepOutcome outcome;

  // Both keys required.
  void to_json(json::Writer& w) const;
  static WorkflowStepRecord from_json(const json::Value& v);

  friend bool operator==(const WorkflowStepRecord&, const WorkflowStepRecord&) = default;
};

// The saved progress of one resumable workflow: its successful steps so far.
struct WorkflowCheckpoint {
  std::uint32_t schema_version = kWorkflowCheckpointSchemaVersion;
  std::string workflow_id;                // the store's key; may be empty
  std::vector<WorkflowStepRecord> steps;  // in no particular order
  std::uint64_t checkpoint_ms = 0;        // wall clock, Unix epoch milliseconds

  // Outcomes by task id; of two records with one task id the later wins.
  std::map<std::string, StepOutcome> completed() const;

  // Every key, in declared order.
  void to_json(json::Writer& w) const;
  // A missing schema_version reads as 0; the other keys are required.
  static WorkflowCheckpoint from_json(const json::Value& v);

  friend bool operator==(const WorkflowCheckpoint&, const WorkflowCheckpoint&) = default;
};

}  // namespace nyx::orchestration
