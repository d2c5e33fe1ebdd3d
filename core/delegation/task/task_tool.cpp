/*
 * Offers delegation to the model as the "task" tool. It describes itself from the agents visible
 * when asked, parses a call's arguments and passes them to an executor fitted to the calling run.
 * A foreground call waits for the child and returns its projected text with metadata; a background
 * call returns the task id at once. Bad arguments throw, while a child's own failure comes back as
 * an output with success false.
 */
#include "core/delegation/task/task_tool.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/json/writer.hpp"
#include "core/delegation/task/agent_catalog.hpp"
#include "core/delegation/task/result_projection/format_task_result.hpp"
#include "core/subagent/agent_registry.hpp"
#include "core/tools/tool_context.hpp"

namespace nyx::tools::task {
namespace {

constexpr std::string_view kBaseDescription =
    "Delegate a bounded task to a specialized child run. Choose the canonical worker name from the live "
    "agent "
    "catalog. Custom agents from agent_dirs and .nyx/agents are supported; .claude/agents is read for "
    "compatibility.";

json::Value anchors_json(const std::vector<orchestration::ToolSourceAnchor>& anchors) {
  json::Value out = json::Value::array();
  for (const auto& a : anchors) out.push_back({{"tool", a.tool}, {"url_or_path", a.url_or_path}});
  return out;
}

}  // namespace

std::string TaskTool::description() const { return std::string(kBaseDescription); }

json::Value TaskTool::parameters() const {
  return task_params_schema_for_agents(executor_->registry()->list_visible());
}

llm::ToolDefinition TaskTool::definition() const {
  // One listing serves both the description and the schema, so the two name the same agents.
  const auto agents = executor_->registry()->list_visible();
  return llm::ToolDefinition{"task", delegation_tool_description(kBaseDescription, agents),
                             task_params_schema_for_agents(agents)};
}

boost::asio::awaitable<ToolOutput> TaskTool::execute(json::Value arguments, ToolContext context) const {
  TaskParams params;
  try {
    params = TaskParams::from_json(arguments);
  } catch (const std::exception& e) {
    throw Error("Invalid task parameters", e);
  }
  // The call's token descends from the run's and so from the session's. A
  // run that ends normally cancels nothing, so a background task outlives it
  // and stops with the session (or through the tracker).
  async::CancellationToken token = context.cancellation;
  // Chosen before the branch, so background and foreground children alike inherit from the calling
  // run.
  const std::shared_ptr<const TaskExecutor> executor = executor_->for_calling_run(context);
  if (params.background) {
    const std::string task_id = TaskExecutor::execute_background_with_parent_cancellation(
        executor, std::move(params), context.agent_event_tx, context.session_id, token);
    co_return ToolOutput::success_with(fmt::format("Task started in background. Task ID: {}", task_id));
  }
  TaskResult result = co_await executor->execute_with_parent_cancellation(
      std::move(params), context.agent_event_tx, context.session_id, token);
  ProjectedText projected = format_task_result_for_context(result);
  json::Value metadata = {
      {"task_id", result.task_id},
      {"session_id", result.session_id},
      {"agent", result.agent},
      {"success", result.success},
      {"output_bytes", result.output.size()},
      {"truncated_for_context", projected.truncated},
      {"artifact_id", fmt::format("task-output:{}", result.task_id)},
      {"artifact_uri", fmt::format("nyx://tasks/{}/runs/{}/output", result.session_id, result.task_id)},
      {"structured", result.structured ? *result.structured : json::Value(nullptr)},
      {"source_anchors", anchors_json(result.source_anchors)},
  };
  ToolOutput output = ToolOutput::success_with(std::move(projected.text)).with_metadata(std::move(metadata));
  // Replaces the success set by success_with, so a failed child still delivers its text and
  // metadata.
  output.success = result.success;
  co_return output;
}

}  // namespace nyx::tools::task
