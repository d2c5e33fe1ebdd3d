/*
 * Builds what a session runs with around a single event broadcast. build_session_runtime opens the
 * channel and passes copies of its sender to the three builders, so confirmations, queued commands
 * and tools publish to the same subscribers. The confirmation provider and the lane queue may be
 * null when the configuration asks for neither. A queue that cannot be made or started ends the
 * whole build with an exception.
 */
#include "core/agent_api/session_runtime.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "base/error.hpp"
#include "core/hitl/confirmation_manager.hpp"
#include "core/queue/session_lane_queue.hpp"
#include "core/tools/tool_executor.hpp"

namespace nyx::agent_api {

std::shared_ptr<permissions::ConfirmationProvider> build_confirmation_manager(
    const ResolvedSessionConfig& resolved, async::broadcast::Sender<events::AgentEvent> events) {
  const auto& options = resolved.options;
  // A provider from the options wins over a policy and is returned as it is; it is not connected
  // to this session's event sender.
  if (options.confirmation_manager) return options.confirmation_manager;
  if (options.confirmation_policy) {
    return std::make_shared<hitl::ConfirmationManager>(*options.confirmation_policy, std::move(events));
  }
  return nullptr;
}

async::Awaitable<std::shared_ptr<queue::SessionLaneQueue>> build_command_queue(
    const ResolvedSessionConfig& resolved, async::broadcast::Sender<events::AgentEvent> events) {
  if (!resolved.queue_config) co_return nullptr;
  // The text is copied out of the handler because the exception object ends with it. Cleanup and
  // the new error then follow in one place.
  std::optional<std::string> failure;
  std::shared_ptr<queue::SessionLaneQueue> queue;
  try {
    queue = co_await queue::SessionLaneQueue::create(resolved.session_id, *resolved.queue_config,
                                                     std::move(events));
    co_await queue->start();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    // The queue is null if create threw, but set if start did, and then it must be shut down
    // before it is dropped.
    if (queue) queue->shutdown();
    throw error::CodeError::session_initialization(
        error::SessionBuildResource::Queue, fmt::format("session '{}': {}", resolved.session_id, *failure));
  }
  co_return queue;
}

tools::ToolContext build_tool_context(const Agent& agent, std::string session_id,
                                      const tools::ToolExecutor& executor,
                                      async::broadcast::Sender<events::AgentEvent> events) {
  auto context = executor.registry()->context().with_session_id(std::move(session_id));
  if (agent.config().search) context = std::move(context).with_search_config(*agent.config().search);
  return std::move(context).with_agent_event_tx(std::move(events));
}

async::Awaitable<SessionRuntimeParts> build_session_runtime(std::shared_ptr<const Agent> agent,
                                                            const ResolvedSessionConfig& resolved,
                                                            std::shared_ptr<tools::ToolExecutor> executor) {
  // Nobody listens until a run subscribes; the sender lives in the parts below.
  auto events = async::broadcast::channel<events::AgentEvent>(kSessionEventCapacity);
  SessionRuntimeParts parts;
  parts.confirmation_provider = build_confirmation_manager(resolved, events);
  parts.lane_queue = co_await build_command_queue(resolved, events);
  parts.tool_context = build_tool_context(*agent, resolved.session_id, *executor, events);
  co_return parts;
}

}  // namespace nyx::agent_api
