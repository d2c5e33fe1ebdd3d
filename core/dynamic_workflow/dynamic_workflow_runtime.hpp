#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "base/json/value.hpp"
#include "core/dynamic_workflow/script_limits.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_invoker.hpp"
#include "core/tools/tool_result.hpp"
#include "flow/model/flow_event.hpp"
#include "flow/runtime/flow_runtime.hpp"

namespace nyx::dynamic_workflow {

// The step name that calls the host tool of that name with the step's input
// as its arguments instead of running the script.
inline constexpr std::string_view kParallelTaskStep = "parallel_task";

// The workflow code of one dynamic workflow call: every workflow turn and
// every step is a nested "program" call of the same script, told by its
// inputs which one it is and what the run has recorded. Never retries or
// waits: a failure goes to the engine, which applies the step's policy.
// Immutable, so any number of its calls may run at once.
class DynamicWorkflowRuntime final : public flow::FlowRuntime {
 public:
  DynamicWorkflowRuntime(tools::ToolContext context, std::shared_ptr<tools::ToolInvoker> invoker,
                         std::shared_ptr<const std::string> source, std::vector<std::string> allowed_tools,
                         DynamicWorkflowScriptLimits limits);

  async::Awaitable<flow::RuntimeCommand> run_workflow(flow::WorkflowInvocation invocation) override;
  async::Awaitable<json::Value> run_step(flow::StepInvocation invocation) override;

 private:
  // The nested program call; a failed one is FlowError::Runtime with its text.
  async::Awaitable<tools::ToolResult> run_script(json::Value payload) const;
  async::Awaitable<json::Value> run_tool_step(flow::StepInvocation invocation) const;

  const tools::ToolContext context_;
  const std::shared_ptr<tools::ToolInvoker> invoker_;
  const std::shared_ptr<const std::string> source_;
  const std::vector<std::string> allowed_tools_;
  const DynamicWorkflowScriptLimits limits_;
};

// {"kind", "run_id", "history", "step_outputs", "step_failures"}: the last
// step_completed output and the last step_failed attempt and error per step.
json::Value invocation_payload(std::string_view kind, std::string_view run_id,
                               const std::vector<flow::FlowEventEnvelope>& history);

// The "script_result" entry of the program result's metadata, null included;
// FlowError::Runtime when there is none.
json::Value script_result(const tools::ToolResult& result);

}  // namespace nyx::dynamic_workflow
