/*
 * Lets a host change and query the rules a live session runs under. Hook changes go through the
 * close handle, which runs the given change or refuses it once the session is closed, while
 * queries skip that gate and so still answer. Verification results are read from the session's
 * shared report store, and the summary text is built from the summary.
 */
#include "core/agent_api/session_governance.hpp"

#include <utility>

#include "core/agent_api/agent_session.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/session_verification.hpp"
#include "core/agent_api/workflow_facade.hpp"
#include "core/hooks/hook_engine.hpp"
#include "core/verification/summary_text.hpp"
#include "core/verification/workspace_presets.hpp"

namespace nyx::agent_api {

void register_hook(AgentSession& session, hooks::Hook hook) {
  session.close_handle->mutate_immediate([&] { session.hook_engine->register_hook(std::move(hook)); });
}

std::optional<hooks::Hook> unregister_hook(AgentSession& session, std::string_view id) {
  // The callable's result is passed back through the gate, so an unknown id gives an empty
  // optional while a closed session throws.
  return session.close_handle->mutate_immediate([&] { return session.hook_engine->unregister(id); });
}

void register_hook_handler(AgentSession& session, std::string id,
                           std::shared_ptr<hooks::HookHandler> handler) {
  session.close_handle->mutate_immediate(
      [&] { session.hook_engine->register_handler(std::move(id), std::move(handler)); });
}

void unregister_hook_handler(AgentSession& session, std::string_view id) {
  session.close_handle->mutate_immediate([&] { session.hook_engine->unregister_handler(id); });
}

std::size_t hook_count(const AgentSession& session) { return session.hook_engine->hook_count(); }

void set_budget_guard(AgentSession& session, std::shared_ptr<budget::BudgetGuard> guard) {
  // The refreshes are handed over as a callback, so the session runs them as part of the change.
  // Without them the existing delegation and skill tools would keep the earlier guard.
  session.set_host_budget_guard(std::move(guard), [&] {
    refresh_task_delegation_tools(session);
    refresh_skill_tools(session);
  });
}

std::shared_ptr<budget::BudgetGuard> budget_guard(const AgentSession& session) {
  return session.host_budget_guard();
}

std::vector<commands::CommandInfo> list_commands(const AgentSession& session) {
  return session.list_commands();
}

std::vector<verification::VerificationPreset> verification_presets(const AgentSession& session) {
  // Worked out from the workspace path on each call, so a project file added later can change the
  // answer.
  return verification::verification_presets_for_workspace(session.workspace);
}

std::vector<verification::VerificationReport> verification_reports(const AgentSession& session) {
  return VerificationRuntime(session.verification_reports).reports();
}

verification::VerificationSummary verification_summary(const AgentSession& session) {
  return VerificationRuntime(session.verification_reports).summary();
}

std::string verification_summary_text(const AgentSession& session) {
  return verification::format_verification_summary(verification_summary(session));
}

}  // namespace nyx::agent_api
