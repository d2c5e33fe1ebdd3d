#pragma once

#include <vector>

#include "core/subagent/agent_definition.hpp"

namespace nyx::subagent {

// The eight built-in agents, new values on each call, in registration
// order: explore, general, deep-research, loop-planner, loop-checker, plan,
// verification, review. The first two loop agents and deep-research are
// hidden.
std::vector<AgentDefinition> builtin_agents();

}  // namespace nyx::subagent
