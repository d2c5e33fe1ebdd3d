#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/child_run/child_run_context.hpp"
#include "core/delegation/task/task_executor.hpp"
#include "core/orchestration/agent_executor.hpp"
#include "core/orchestration/workflow.hpp"

namespace nyx::agent_api {

struct AgentSession;

// What child runs started from the session inherit: its loop settings and
// permissions, its workspace services, its hook executor (the host's, else
// the session's engine) and its budget guard (the host's, else the
// configured one).
child_run::ChildRunContext parent_run_context(const AgentSession& session);

// An executor of delegated runs over the session's agents, model, workspace
// and MCP managers. Its runs end when the session is cancelled or closed,
// are recorded in the session's task tracker and share the session's
// width with every other delegated child.
std::shared_ptr<tools::task::TaskExecutor> build_task_executor(const AgentSession& session,
                                                               child_run::ChildRunContext parent);

// The session's runner of workflow steps, with the parent context of now.
std::shared_ptr<orchestration::AgentExecutor> agent_executor(const AgentSession& session);

// A workflow "wf-{session id}" whose child runs share one token budget over
// the session's guard in force; its step events go to the session's event
// broadcast when it has one.
orchestration::Workflow workflow_with_token_budget(const AgentSession& session,
                                                   std::optional<std::uint64_t> limit_tokens);

// Registers "search_skills" and "Skill" again, so they see the host's
// budget guard; only logs when the session has no skill registry.
void refresh_skill_tools(const AgentSession& session);

// Registers "task" and "parallel_task" again, with the session's MCP
// managers and its current parent context, when manual delegation is on.
void refresh_task_delegation_tools(const AgentSession& session);

}  // namespace nyx::agent_api
