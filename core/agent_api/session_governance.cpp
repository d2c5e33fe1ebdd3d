#include "core/agent_api/session_governance.hpp"

#include <mutex>
#include <utility>

#include "core/agent_api/agent_session.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/hooks/hook_engine.hpp"

namespace nyx::agent_api {

void register_hook(AgentSession& session, hooks::Hook hook, std::shared_ptr<hooks::HookHandler> handler) {
  session.close_handle->mutate_immediate([&] {
    std::string id = hook.id;
    session.hook_engine->register_hook(std::move(hook));
    if (handler) {
      session.hook_engine->register_handler(std::move(id), std::move(handler));
    } else {
      session.hook_engine->unregister_handler(id);
    }
  });
}

bool unregister_hook(AgentSession& session, std::string_view id) {
  return session.close_handle->mutate_immediate([&] {
    session.hook_engine->unregister_handler(id);
    return session.hook_engine->unregister(id).has_value();
  });
}

std::size_t hook_count(const AgentSession& session) { return session.hook_engine->hook_count(); }

void set_budget_guard(AgentSession& session, std::shared_ptr<budget::BudgetGuard> guard) {
  std::shared_ptr<budget::BudgetGuard> previous;  // released unlocked: its handles may post
  session.close_handle->mutate_immediate([&] {
    std::lock_guard lock(session.budget_mu);
    previous = std::exchange(session.budget_guard, std::move(guard));
  });
}

std::vector<commands::CommandInfo> list_commands(const AgentSession& session) {
  std::lock_guard lock(session.command_mu);
  return session.command_registry.list_full();
}

}  // namespace nyx::agent_api
