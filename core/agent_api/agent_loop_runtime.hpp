#pragma once

#include "core/agent/agent_loop.hpp"

namespace nyx::agent_api {

struct AgentSession;

// The loop of one run: the session's settings with the hook executor, the
// tools as they are now and the budget guard in effect, its lane queue and,
// with a session store, a checkpoint sink over it.
agent::AgentLoop build_agent_loop(const AgentSession& session);

}  // namespace nyx::agent_api
