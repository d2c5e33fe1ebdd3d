/*
 * Supplies the defaults an executor inherits when it overrides only the pure virtual methods.
 */
#include "core/hooks/hook_executor.hpp"

namespace nyx::hooks {

// True is the cautious answer, since false lets a caller skip the firing altogether.
bool HookExecutor::has_hooks_for(HookEventType) const { return true; }

boost::asio::awaitable<void> HookExecutor::record_agent_event(std::shared_ptr<const events::AgentEvent>,
                                                              std::string, std::string) {
  co_return;
}

boost::asio::awaitable<void> HookExecutor::record_run_cancelled(std::string, std::string, std::string) {
  co_return;
}

}  // namespace nyx::hooks
