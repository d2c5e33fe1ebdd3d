#pragma once

// A pipeline stage written as a host function: given { item, previous } it
// answers with the item's next step, or anything else to end the item's
// chain. The stage's task awaits the answer (the worker meanwhile runs other
// tasks) for at most the stage time-out; every failure of the call is no
// step, never an error.

#include <cstdint>
#include <memory>
#include <optional>

#include <napi.h>

#include "core/orchestration/pipeline.hpp"
#include "sdk/node/callbacks/callback_handle_js.hpp"

namespace nyx::node {

class NodePipelineStage {
 public:
  NodePipelineStage(std::shared_ptr<CallbackHandle> stage, std::uint64_t timeout_ms)
      : stage_(std::move(stage)), timeout_ms_(timeout_ms) {}

  async::Awaitable<std::optional<orchestration::AgentStepSpec>> invoke(
      std::optional<orchestration::StepOutcome> previous, json::Value item) const;

  // The stage as the pipeline calls it; the pipeline holds the stage.
  static std::shared_ptr<const orchestration::PipelineStage> as_pipeline_stage(
      std::shared_ptr<const NodePipelineStage> stage);

 private:
  std::shared_ptr<CallbackHandle> stage_;
  std::uint64_t timeout_ms_;
};

// JavaScript thread. The step a stage's answer names: "taskId" or "task_id",
// "agent" and "prompt" as strings (required), "description" (default ""),
// "maxSteps" or "max_steps" (a number, its low 32 bits) and
// "parentSessionId" or "parent_session_id". For each pair the camelCase
// name wins unless it is missing or of another type. A getter that throws
// counts as no step.
std::optional<orchestration::AgentStepSpec> parse_js_step_spec(const Napi::Value& value);

}  // namespace nyx::node
