/*
 * Derives from a session what its delegated runs and workflow steps work with. The base is a
 * parent context made from the session's configuration and then overlaid with the session's hooks
 * and the host's budget guard; task executors, workflows and the delegation tools are built on it.
 * Contexts are snapshots, so after the host changes its guard or hooks the refresh functions have
 * to run again for registered tools to notice.
 */
#include "core/agent_api/workflow_facade.hpp"

#include <memory>

#include "base/log.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/delegation/registration.hpp"
#include "core/delegation/task/parallel_execution.hpp"
#include "core/hooks/hook_engine.hpp"
#include "core/orchestration/workflow_budget.hpp"
#include "core/tools/tool_executor.hpp"

namespace nyx::agent_api {

namespace {

constexpr std::string_view kWorkflowFacadeLogTarget = "nyx_code_core::agent_api::workflow_facade";

// The host's guard when set, else the configured one (possibly none).
std::shared_ptr<budget::BudgetGuard> guard_in_force(const AgentSession& session) {
  if (auto guard = session.host_budget_guard()) return guard;
  return session.agent_config.budget_guard;
}

}  // namespace

child_run::ChildRunContext parent_run_context(const AgentSession& session) {
  auto context =
      child_run::ChildRunContext::from_config(session.agent_config, session.tool_context.workspace_services);
  // This replaces the hook engine that from_config took from the configuration, even when the
  // session has neither an executor nor an engine and the result is null.
  context.hook_executor = session.hook_executor;
  if (!context.hook_executor) context.hook_executor = session.hook_engine;
  // Without a host guard the configured one, already copied by from_config, stays in force.
  if (auto guard = session.host_budget_guard()) context.budget_guard = std::move(guard);
  return context;
}

std::shared_ptr<tools::task::TaskExecutor> build_task_executor(const AgentSession& session,
                                                               child_run::ChildRunContext parent) {
  return std::make_shared<tools::task::TaskExecutor>(
      tools::task::TaskExecutor::with_mcp_managers(session.agent_registry, session.llm_client,
                                                   session.workspace, session.mcp_managers)
          .with_parent_context(std::move(parent))
          .with_parent_cancellation(session.cancel_token.child_token())
          .with_task_tracker(session.task_tracker)
          .with_parallel_width(session.delegation_width));
}

std::shared_ptr<orchestration::AgentExecutor> agent_executor(const AgentSession& session) {
  return tools::task::task_agent_executor(build_task_executor(session, parent_run_context(session)));
}

orchestration::Workflow workflow_with_token_budget(const AgentSession& session,
                                                   std::optional<std::uint64_t> limit_tokens) {
  // The budget takes over the guard in force here, because the context below gives up its own
  // guard in favour of the budget.
  auto budget = std::make_shared<orchestration::WorkflowBudget>(limit_tokens, guard_in_force(session));
  auto context = parent_run_context(session);
  // Children and the workflow must hold the same budget object, or their tokens would be counted
  // apart. The pointer is copied here and moved into the builder only afterwards.
  context.budget_guard = budget;
  orchestration::WorkflowBuilder builder;
  builder.workflow_id = "wf-" + session.session_id;
  builder.executor = tools::task::task_agent_executor(build_task_executor(session, std::move(context)));
  builder.token_budget = std::move(budget);
  if (session.tool_context.agent_event_tx) {
    builder = std::move(builder).with_step_events(*session.tool_context.agent_event_tx);
  }
  return std::move(builder).build();
}

void refresh_skill_tools(const AgentSession& session) {
  if (!session.agent_config.skill_registry) {
    NYX_LOG(Warn, kWorkflowFacadeLogTarget, "Cannot refresh skill tools without an effective skill registry",
            {"session_id", session.session_id});
    return;
  }
  // The host's guard goes into a copy, so the session's own configuration keeps the configured
  // guard as its fallback.
  agent::AgentConfig config = session.agent_config;
  if (auto guard = session.host_budget_guard()) config.budget_guard = std::move(guard);
  tools::builtin::register_skill(session.tool_executor->registry(), session.llm_client,
                                 session.agent_config.skill_registry, session.tool_executor, config);
}

void refresh_task_delegation_tools(const AgentSession& session) {
  // With manual delegation off nothing is registered or removed; the registry stays as it is.
  if (!session.agent_config.auto_delegation.allow_manual_delegation) return;
  // The context is built once, at registration, and shared with the tools as const; a guard set on
  // the session later is not in it.
  tools::builtin::register_task_with_mcp_managers(
      session.tool_executor->registry(), session.llm_client, session.agent_registry, session.workspace,
      session.mcp_managers, std::make_shared<const child_run::ChildRunContext>(parent_run_context(session)),
      session.task_tracker, session.delegation_width);
}

}  // namespace nyx::agent_api
