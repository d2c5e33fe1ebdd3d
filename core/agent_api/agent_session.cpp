/*
 * Builds a session out of its parts and guards the two things that can change later, the commands
 * and the host's budget guard. Each has its own mutex. Both writers enter through the close handle
 * first and take that mutex inside, so the lock order is always close handle, then state. Readers
 * take only the state mutex and do not ask whether the session is closed.
 */
#include "core/agent_api/agent_session.hpp"

#include <utility>

#include "core/agent_api/session_close.hpp"

namespace nyx::agent_api {

// Members are initialised in the order the header declares them, whatever the order here; each
// reads only its own part, so no move disturbs another. The close handle must not be null, since
// is_closed and both writers dereference it unchecked.
AgentSession::AgentSession(Parts parts)
    : session_id(std::move(parts.session_id)),
      workspace(std::move(parts.workspace)),
      model_name(std::move(parts.model_name)),
      tenant_id(std::move(parts.tenant_id)),
      principal(std::move(parts.principal)),
      agent_template_id(std::move(parts.agent_template_id)),
      correlation_id(std::move(parts.correlation_id)),
      agent_config(std::move(parts.agent_config)),
      auto_save(parts.auto_save),
      init_warning(std::move(parts.init_warning)),
      llm_client(std::move(parts.llm_client)),
      tool_executor(std::move(parts.tool_executor)),
      tool_context(std::move(parts.tool_context)),
      trace_sink(std::move(parts.trace_sink)),
      agent_registry(std::move(parts.agent_registry)),
      task_tracker(std::move(parts.task_tracker)),
      delegation_width(std::move(parts.delegation_width)),
      hook_engine(std::move(parts.hook_engine)),
      hook_executor(std::move(parts.hook_executor)),
      mcp_manager(std::move(parts.mcp_manager)),
      inherited_mcp_managers(std::move(parts.inherited_mcp_managers)),
      mcp_managers(std::move(parts.mcp_managers)),
      agent_memory(std::move(parts.agent_memory)),
      session_store(std::move(parts.session_store)),
      lane_queue(std::move(parts.lane_queue)),
      history(std::move(parts.history)),
      verification_reports(std::move(parts.verification_reports)),
      active_tools(std::move(parts.active_tools)),
      run_store(std::move(parts.run_store)),
      persistence_state(std::move(parts.persistence_state)),
      run_admission(std::move(parts.run_admission)),
      run_cancel_token(std::move(parts.run_cancel_token)),
      current_run_id(std::move(parts.current_run_id)),
      cancel_token(std::move(parts.cancel_token)),
      close_handle(std::move(parts.close_handle)) {}

bool AgentSession::is_closed() const { return close_handle->is_closed(); }

const std::shared_ptr<std::atomic<bool>>& AgentSession::closed_flag() const {
  return close_handle->closed_flag();
}

void AgentSession::register_command(std::shared_ptr<const commands::SlashCommand> command) {
  close_handle->mutate_immediate([&] {
    std::lock_guard lock(command_mu_);
    // The command is moved only once the close handle has let the change through, so a refusal
    // leaves the registry as it was.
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

// Hands out a shared owner, so a run that took the guard keeps it alive even if the host replaces
// it meanwhile.
std::shared_ptr<budget::BudgetGuard> AgentSession::host_budget_guard() const {
  std::lock_guard lock(budget_mu_);
  return budget_guard_;
}

void AgentSession::set_host_budget_guard(std::shared_ptr<budget::BudgetGuard> guard,
                                         const std::function<void()>& refresh) {
  std::shared_ptr<budget::BudgetGuard> previous;  // released unlocked: its handles may post
  close_handle->mutate_immediate([&] {
    {
      // This inner scope ends before refresh runs. The mutex is not recursive, so a refresh that
      // asks for host_budget_guard would deadlock if it were still held, and it must see the new
      // guard.
      std::lock_guard lock(budget_mu_);
      previous = std::exchange(budget_guard_, std::move(guard));
    }
    refresh();
  });
}

}  // namespace nyx::agent_api
