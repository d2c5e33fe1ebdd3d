#pragma once

#include <memory>
#include <string>

#include "async/broadcast.hpp"
#include "async/task.hpp"
#include "core/agent_api/session_config.hpp"
#include "core/events/agent_event.hpp"
#include "core/tools/tool_context.hpp"

namespace nyx::permissions {
class ConfirmationProvider;
}
namespace nyx::queue {
class SessionLaneQueue;
}
namespace nyx::tools {
class ToolExecutor;
}

namespace nyx::agent_api {

// Capacity of a session's event broadcast; a slower receiver loses the oldest.
inline constexpr std::size_t kSessionEventCapacity = 2048;

// What a session runs with besides its capabilities.
struct SessionRuntimeParts {
  tools::ToolContext tool_context;
  std::shared_ptr<permissions::ConfirmationProvider> confirmation_provider;
  std::shared_ptr<queue::SessionLaneQueue> lane_queue;
};

// The options' provider, else a manager for the options' confirmation
// policy, else none.
std::shared_ptr<permissions::ConfirmationProvider> build_confirmation_manager(
    const ResolvedSessionConfig& resolved, async::broadcast::Sender<events::AgentEvent> events);

// The started lane queue when the session has a queue configuration. Throws
// CodeError SessionInitialization "session queue" when it cannot be made or
// started.
async::Awaitable<std::shared_ptr<queue::SessionLaneQueue>> build_command_queue(
    const ResolvedSessionConfig& resolved, async::broadcast::Sender<events::AgentEvent> events);

// The registry's shared context with the session id, the web-search
// settings and the session's event sender.
tools::ToolContext build_tool_context(const Agent& agent, std::string session_id,
                                      const tools::ToolExecutor& executor,
                                      async::broadcast::Sender<events::AgentEvent> events);

async::Awaitable<SessionRuntimeParts> build_session_runtime(std::shared_ptr<const Agent> agent,
                                                            const ResolvedSessionConfig& resolved,
                                                            std::shared_ptr<tools::ToolExecutor> executor);

}  // namespace nyx::agent_api
