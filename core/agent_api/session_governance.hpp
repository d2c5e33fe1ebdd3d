#pragma once

// The host's hooks, commands, budget guard and verification reports on a
// live session. Changes are refused with CodeError SessionClosed once the
// session is closed; the read-only queries still answer.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/command_registry.hpp"
#include "core/hooks/hook.hpp"
#include "core/hooks/hook_handler.hpp"
#include "core/verification/preset.hpp"
#include "core/verification/report.hpp"
#include "core/verification/summary.hpp"

namespace nyx::budget {
class BudgetGuard;
}

namespace nyx::agent_api {

struct AgentSession;

// Stores the hook, replacing one of the same id; handlers bound to the id
// stay as they are (register_hook_handler binds one).
void register_hook(AgentSession& session, hooks::Hook hook);
// Removes the hook, leaving any handler bound to its id; gives the hook
// removed, if any.
std::optional<hooks::Hook> unregister_hook(AgentSession& session, std::string_view id);
void register_hook_handler(AgentSession& session, std::string id,
                           std::shared_ptr<hooks::HookHandler> handler);
void unregister_hook_handler(AgentSession& session, std::string_view id);
std::size_t hook_count(const AgentSession& session);

// A null guard clears the host's guard. The delegation and skill tools are
// registered again so that they see the guard now in force.
void set_budget_guard(AgentSession& session, std::shared_ptr<budget::BudgetGuard> guard);
// The host's guard, or none; the configured guard is not consulted.
std::shared_ptr<budget::BudgetGuard> budget_guard(const AgentSession& session);

// Built-ins and registered commands, sorted by name.
std::vector<commands::CommandInfo> list_commands(const AgentSession& session);

// The presets that fit the session's workspace as it is now.
std::vector<verification::VerificationPreset> verification_presets(const AgentSession& session);
std::vector<verification::VerificationReport> verification_reports(const AgentSession& session);
verification::VerificationSummary verification_summary(const AgentSession& session);
std::string verification_summary_text(const AgentSession& session);

}  // namespace nyx::agent_api
