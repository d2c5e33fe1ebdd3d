#include "core/agent_api/agent_bootstrap.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "base/log.hpp"
#include "core/skills/skill_registry.hpp"

namespace nyx::agent_api {

agent::AgentConfig base_agent_config(const config::CodeConfig& config) {
  agent::AgentConfig out;
  if (config.max_tool_rounds) out.max_tool_rounds = *config.max_tool_rounds;
  out.max_parallel_tasks =
      std::max<std::size_t>(config.max_parallel_tasks.value_or(out.max_parallel_tasks), 1);
  out.llm_api_timeout_ms = config.llm_api_timeout_ms;
  out.auto_delegation = config.auto_delegation;
  if (config.auto_parallel) out.auto_delegation.auto_parallel = *config.auto_parallel;
  return out;
}

void install_global_skill_registry(agent::AgentConfig& agent_config, const config::CodeConfig& config) {
  auto registry = std::make_shared<skills::SkillRegistry>();
  for (const auto& dir : config.skill_dirs) {
    try {
      registry->load_from_dir(dir);
    } catch (const std::exception& e) {
      NYX_LOG(Warn, "nyx_code_core::agent_api::agent_bootstrap",
              "Failed to load skills from directory - skipping", {"dir", dir.string()},
              {"error", std::string(e.what())});
    }
  }
  agent_config.skill_registry = std::move(registry);
}

}  // namespace nyx::agent_api
