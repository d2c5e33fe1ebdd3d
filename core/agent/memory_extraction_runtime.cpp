// Memory extraction after a finished run of a session.
#include "core/agent/agent_loop.hpp"
#include "core/agent/execution_state.hpp"

namespace nyx::agent {

// Learning from a run (the gate, the model call and the merge into the memory
// store) is not part of the runtime yet: a finished run hands over nothing.
boost::asio::awaitable<void> AgentLoop::schedule_turn_memory_extraction(
    std::shared_ptr<const ExecutionLoopState>, std::string, std::string, std::string,
    std::optional<AgentEventSender>, async::CancellationToken) const {
  co_return;
}

}  // namespace nyx::agent
