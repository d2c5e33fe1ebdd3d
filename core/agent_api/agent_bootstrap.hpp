#pragma once

#include <filesystem>

#include "core/agent/agent_config.hpp"
#include "core/config/code_config.hpp"

namespace nyx::skills {
class SkillRegistry;
}
namespace nyx::common::tools {
class ConfinedRoot;
}

namespace nyx::agent_api {

// The Agent's base loop configuration: the defaults with the configuration's
// tool-round and parallel-task limits (never below 1), its model-call
// time-out (copied even when absent) and its auto-delegation settings, whose
// auto-parallel flag the configuration's own flag overrides when set.
agent::AgentConfig base_agent_config(const config::CodeConfig& config);

// Gives `agent_config` a new global skill registry loaded from the
// configuration's skill directories, in order; a directory that fails (a
// missing one too) is logged and skipped. Reads the file system: not on a
// runtime worker.
void install_global_skill_registry(agent::AgentConfig& agent_config, const config::CodeConfig& config);

// Loads a skill directory the host named into `registry`. The registry
// passes over a path that is not there in silence; a named one that is not
// there fails here, so its caller can say so.
void load_named_skill_dir(skills::SkillRegistry& registry, const std::filesystem::path& dir,
                          const common::tools::ConfinedRoot* workspace = nullptr);

}  // namespace nyx::agent_api
