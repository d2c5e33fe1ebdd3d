#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/broadcast.hpp"
#include "async/cancellation_token.hpp"
#include "async/semaphore.hpp"
#include "async/task.hpp"
#include "core/child_run/child_run_context.hpp"
#include "core/delegation/task/parallel_width.hpp"
#include "core/delegation/task/task_params.hpp"
#include "core/delegation/task/task_result.hpp"
#include "core/events/agent_event.hpp"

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
namespace nyx::agent {
struct AgentConfig;
}

namespace nyx::tools {
struct ToolContext;
}

namespace nyx::tools::task {

class DelegatedTaskLifetime;

using AgentEventBroadcast = async::broadcast::Sender<events::AgentEvent>;

// What a child cancelled while it waited for a permit of the width reports.
inline constexpr std::string_view kCancelledWhileQueued =
    "Task cancelled while waiting for parallel provider capacity";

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
  // Draws from a width shared with other executors (a session's one limit)
  // instead of a pool of its own.
  TaskExecutor with_parallel_width(ParallelWidth width) &&;

  // This executor as the run behind `call` delegates through it: its
  // children inherit from that run's loop (a Skill run's grants included)
  // rather than from the parent context alone, so a child never has more
  // rights than the run that delegated. The permits, tracker and
  // cancellation stay shared. Itself when the call came through no loop.
  std::shared_ptr<const TaskExecutor> for_calling_run(const ToolContext& call) const;
  std::shared_ptr<const TaskExecutor> for_calling_run(const agent::AgentConfig& caller) const;

  // One permit of the width, held by one child run until it ends; nothing
  // when `cancel` fires first (asked first at every wake-up). Only child
  // runs hold permits, and their tools include no delegation tools, so a
  // holder never waits for a second permit: a chain of delegations holds at
  // most one, at its leaf, and cannot starve itself.
  async::Awaitable<std::optional<async::Semaphore::Permit>> acquire_parallel_permit(
      std::optional<async::CancellationToken> cancel) const;

  std::size_t max_parallel_tasks() const { return width_.limit; }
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

  // The foreground entry: a fresh "task-{uuid}" id, start announced, once a
  // permit of the width is free; a cancellation while it waits fails as one
  // before the start.
  async::Awaitable<TaskResult> execute_with_parent_cancellation(
      TaskParams params, std::optional<AgentEventBroadcast> event_sender,
      std::optional<std::string> parent_session_id, std::optional<async::CancellationToken> cancel) const;

  // Announces the task, starts it detached on the runtime and gives its id
  // at once; the detached task queues for a permit of the width, and the
  // tracker can cancel it while it waits. A run that fails (or is
  // cancelled) before its child starts still ends with a failed
  // "subagent_end".
  static std::string execute_background_with_parent_cancellation(
      std::shared_ptr<const TaskExecutor> executor, TaskParams params,
      std::optional<AgentEventBroadcast> event_sender, std::optional<std::string> parent_session_id,
      std::optional<async::CancellationToken> cancel);

 private:
  // One task in `lifetime`; ends it on its own errors only when it announces
  // the start itself.
  async::Awaitable<TaskResult> run_task(std::shared_ptr<DelegatedTaskLifetime> lifetime, TaskParams params,
                                        std::optional<std::string> parent_session_id,
                                        std::optional<async::CancellationToken> cancel,
                                        bool announce_start) const;
  static async::Awaitable<void> run_in_background(std::shared_ptr<const TaskExecutor> executor,
                                                  std::shared_ptr<DelegatedTaskLifetime> lifetime,
                                                  TaskParams params,
                                                  std::optional<std::string> parent_session_id,
                                                  std::optional<async::CancellationToken> cancel);

  std::optional<child_run::ChildRunContext> parent_context_;
  std::string workspace_;
  std::vector<std::shared_ptr<mcp::McpManager>> mcp_managers_;
  std::shared_ptr<subagent::AgentRegistry> registry_;
  std::shared_ptr<llm::LlmClient> llm_client_;
  ParallelWidth width_ = ParallelWidth::of(8);
  std::optional<async::CancellationToken> parent_cancellation_;
  std::shared_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> task_tracker_;
};

}  // namespace nyx::tools::task
