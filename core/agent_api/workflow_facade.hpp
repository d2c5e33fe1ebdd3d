#pragma once

#include "core/child_run/child_run_context.hpp"

namespace nyx::agent_api {

struct AgentSession;

// What child runs started from the session inherit: its loop settings and
// permissions, its workspace services, its hook executor (the host's, else
// the session's engine) and its budget guard (the host's, else the
// configured one).
child_run::ChildRunContext parent_run_context(const AgentSession& session);

// Registers "task" and "parallel_task" again, with the session's MCP
// managers and its current parent context, when manual delegation is on.
void refresh_task_delegation_tools(const AgentSession& session);

}  // namespace nyx::agent_api
