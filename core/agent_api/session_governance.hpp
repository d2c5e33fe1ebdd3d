#pragma once

// The host's hooks, commands and budget guard on a live session. Changes are
// refused with CodeError SessionClosed once the session is closed; the
// read-only queries still answer.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/command_registry.hpp"
#include "core/hooks/hook.hpp"
#include "core/hooks/hook_handler.hpp"

namespace nyx::budget {
class BudgetGuard;
}

namespace nyx::agent_api {

struct AgentSession;

// Stores the hook (replacing one of the same id) and binds `handler` to it;
// a null handler removes the one bound to the id before.
void register_hook(AgentSession& session, hooks::Hook hook, std::shared_ptr<hooks::HookHandler> handler);
// Removes the hook and its handler; true when a hook was registered.
bool unregister_hook(AgentSession& session, std::string_view id);
std::size_t hook_count(const AgentSession& session);

// A null guard clears the host's guard.
void set_budget_guard(AgentSession& session, std::shared_ptr<budget::BudgetGuard> guard);

// Built-ins and registered commands, sorted by name.
std::vector<commands::CommandInfo> list_commands(const AgentSession& session);

}  // namespace nyx::agent_api
