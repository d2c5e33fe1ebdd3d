#include "core/agent_api/workflow_facade.hpp"

#include <memory>

#include "core/agent_api/agent_session.hpp"
#include "core/hooks/hook_engine.hpp"
#include "core/tools/builtin/registration.hpp"
#include "core/tools/tool_executor.hpp"

namespace nyx::agent_api {

child_run::ChildRunContext parent_run_context(const AgentSession& session) {
  auto context =
      child_run::ChildRunContext::from_config(session.agent_config, session.tool_context.workspace_services);
  context.hook_executor = session.hook_executor;
  if (!context.hook_executor) context.hook_executor = session.hook_engine;
  if (auto guard = session.host_budget_guard()) context.budget_guard = std::move(guard);
  return context;
}

void refresh_task_delegation_tools(const AgentSession& session) {
  if (!session.agent_config.auto_delegation.allow_manual_delegation) return;
  tools::builtin::register_task_with_mcp_managers(
      session.tool_executor->registry(), session.llm_client, session.agent_registry, session.workspace,
      session.mcp_managers, std::make_shared<const child_run::ChildRunContext>(parent_run_context(session)),
      session.task_tracker);
}

}  // namespace nyx::agent_api
