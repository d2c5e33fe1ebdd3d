#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/broadcast.hpp"
#include "async/cancellation_token.hpp"
#include "async/semaphore.hpp"
#include "async/task.hpp"
#include "core/child_run/child_run_context.hpp"
#include "core/events/agent_event.hpp"
#include "core/tools/task/task_params.hpp"
#include "core/tools/task/task_result.hpp"

namespace nyx::llm {
class LlmClient;
}
namespace nyx::mcp {
class McpManager;
}
namespace nyx::subagent {
class AgentRegistry;
}
namespace nyx::subagent_task_tracker {
class InMemorySubagentTaskTracker;
}

namespace nyx::tools::task {

using AgentEventBroadcast = async::broadcast::Sender<events::AgentEvent>;

// Runs delegated tasks as child runs of the agent loop: the worker agent's
// definition, then the parent session's context, shape a fresh
// configuration; the child gets its own tool executor (no delegation, skill
// or dynamic tools, so delegation is one level deep), its events reach the
// parent through a bridge, and start and end are announced and tracked.
// Shared by handle; set up by its builders and never changed afterwards.
class TaskExecutor : public std::enable_shared_from_this<TaskExecutor> {
 public:
  TaskExecutor(std::shared_ptr<subagent::AgentRegistry> registry, std::shared_ptr<llm::LlmClient> llm_client,
               std::string workspace, std::vector<std::shared_ptr<mcp::McpManager>> mcp_managers);

  static TaskExecutor with_mcp_managers(std::shared_ptr<subagent::AgentRegistry> registry,
                                        std::shared_ptr<llm::LlmClient> llm_client, std::string workspace,
                                        std::vector<std::shared_ptr<mcp::McpManager>> mcp_managers);
  // The context's parallel limit, when it has one, resizes the permits.
  TaskExecutor with_parent_context(child_run::ChildRunContext context) &&;
  TaskExecutor with_max_parallel_tasks(std::size_t n) &&;
  TaskExecutor with_parent_cancellation(async::CancellationToken token) &&;
  TaskExecutor with_task_tracker(
      std::shared_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> tracker) &&;

  std::size_t max_parallel_tasks() const { return max_parallel_tasks_; }
  const std::shared_ptr<async::Semaphore>& parallel_permits() const { return parallel_permits_; }
  const std::shared_ptr<subagent::AgentRegistry>& registry() const { return registry_; }
  const std::optional<async::CancellationToken>& parent_cancellation() const { return parent_cancellation_; }

  // One task under `task_id`. Fails (nyx::Error) only when `cancel` is
  // already cancelled or is cancelled while MCP tools are collected
  // ("Operation cancelled by parent session"), or for an unknown agent
  // ("Unknown agent type: '{}'"); every failure of the child itself is a
  // result with success false. Once the start was announced, every exit
  // records and sends an end.
  async::Awaitable<TaskResult> execute_with_task_id_scoped(std::string task_id, TaskParams params,
                                                           std::optional<AgentEventBroadcast> event_sender,
                                                           std::optional<std::string> parent_session_id,
                                                           std::optional<async::CancellationToken> cancel,
                                                           bool announce_start) const;

  // The foreground entry: a fresh "task-{uuid}" id, start announced.
  async::Awaitable<TaskResult> execute_with_parent_cancellation(
      TaskParams params, std::optional<AgentEventBroadcast> event_sender,
      std::optional<std::string> parent_session_id, std::optional<async::CancellationToken> cancel) const;

  // Announces the task, starts it detached on the runtime and gives its id
  // at once. A run that fails before its child starts still ends with a
  // failed "subagent_end".
  static std::string execute_background_with_parent_cancellation(
      std::shared_ptr<const TaskExecutor> executor, TaskParams params,
      std::optional<AgentEventBroadcast> event_sender, std::optional<std::string> parent_session_id,
      std::optional<async::CancellationToken> cancel);

 private:
  std::optional<child_run::ChildRunContext> parent_context_;
  std::string workspace_;
  std::vector<std::shared_ptr<mcp::McpManager>> mcp_managers_;
  std::shared_ptr<subagent::AgentRegistry> registry_;
  std::shared_ptr<llm::LlmClient> llm_client_;
  std::shared_ptr<async::Semaphore> parallel_permits_;
  std::optional<async::CancellationToken> parent_cancellation_;
  std::size_t max_parallel_tasks_ = 8;
  std::shared_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> task_tracker_;
};

}  // namespace nyx::tools::task
