#include "core/agent_api/agent_session.hpp"

#include <utility>

#include "core/agent_api/session_close.hpp"

namespace nyx::agent_api {

void AgentSession::register_command(std::shared_ptr<const commands::SlashCommand> command) {
  close_handle->mutate_immediate([&] {
    std::lock_guard lock(command_mu_);
    command_registry_.register_command(std::move(command));
  });
}

std::optional<commands::ResolvedCommand> AgentSession::resolve_command(std::string_view input) const {
  std::lock_guard lock(command_mu_);
  return command_registry_.resolve(input);
}

std::vector<commands::CommandInfo> AgentSession::list_commands() const {
  std::lock_guard lock(command_mu_);
  return command_registry_.list_full();
}

bool AgentSession::command_registry_held() const {
  const std::unique_lock lock(command_mu_, std::try_to_lock);
  return !lock.owns_lock();
}

std::shared_ptr<budget::BudgetGuard> AgentSession::host_budget_guard() const {
  std::lock_guard lock(budget_mu_);
  return budget_guard_;
}

void AgentSession::set_host_budget_guard(std::shared_ptr<budget::BudgetGuard> guard,
                                         const std::function<void()>& refresh) {
  std::shared_ptr<budget::BudgetGuard> previous;  // released unlocked: its handles may post
  close_handle->mutate_immediate([&] {
    {
      std::lock_guard lock(budget_mu_);
      previous = std::exchange(budget_guard_, std::move(guard));
    }
    refresh();
  });
}

}  // namespace nyx::agent_api
