#pragma once

#include "core/agent/agent_config.hpp"
#include "core/config/code_config.hpp"

namespace nyx::agent_api {

// The Agent's base loop configuration: the defaults with the configuration's
// tool-round and parallel-task limits (never below 1), its model-call
// time-out (copied even when absent) and its auto-delegation settings, whose
// auto-parallel flag the configuration's own flag overrides when set.
agent::AgentConfig base_agent_config(const config::CodeConfig& config);

// Gives `agent_config` a new global skill registry loaded from the
// configuration's skill directories, in order; a directory that fails is
// logged and skipped.
void install_global_skill_registry(agent::AgentConfig& agent_config, const config::CodeConfig& config);

}  // namespace nyx::agent_api
