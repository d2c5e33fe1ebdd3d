// The loop side of host hooks: the event of each firing point, handed to the
// loop's hook executor.
#include <memory>
#include <utility>

#include "async/task.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/hooks/hook_event.hpp"

namespace nyx::agent {
namespace {

// Owns the event and the executor handle, so it may outlive the turn, the
// run and the loop; its outcome is dropped unread.
boost::asio::awaitable<void> fire_and_forget(std::shared_ptr<hooks::HookExecutor> executor,
                                             std::shared_ptr<const hooks::HookEvent> event) {
  co_await executor->fire(std::move(event));
}

boost::asio::awaitable<void> start_on_error(std::shared_ptr<hooks::HookExecutor> executor,
                                            std::string session_id, std::string message,
                                            hooks::ErrorType error_type, json::Value context) {
  if (!executor) co_return;
  auto event = std::make_shared<const hooks::HookEvent>(hooks::HookEvent{
      hooks::OnErrorEvent{std::move(session_id), error_type, std::move(message), std::move(context)}});
  async::spawn_detached(fire_and_forget(std::move(executor), std::move(event)));
}

}  // namespace

boost::asio::awaitable<void> AgentLoop::fire_on_error(std::string session_id, std::string message,
                                                      hooks::ErrorType error_type,
                                                      json::Value context) const {
  return start_on_error(config.hook_engine, std::move(session_id), std::move(message), error_type,
                        std::move(context));
}

}  // namespace nyx::agent
