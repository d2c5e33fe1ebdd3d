/*
 * Derives the base loop settings from a configuration and fills a fresh skill registry from the
 * configured directories. The installer catches errors one directory at a time, so a bad path
 * costs a warning and the later directories still load.
 */
#include "core/agent_api/agent_bootstrap.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/fs/os_error.hpp"
#include "base/log.hpp"
#include "core/skills/skill_registry.hpp"

namespace nyx::agent_api {

agent::AgentConfig base_agent_config(const config::CodeConfig& config) {
  agent::AgentConfig out;
  if (config.max_tool_rounds) out.max_tool_rounds = *config.max_tool_rounds;
  // The default stands in for an unset limit before the floor applies, so a configured 0 becomes
  // 1.
  out.max_parallel_tasks =
      std::max<std::size_t>(config.max_parallel_tasks.value_or(out.max_parallel_tasks), 1);
  out.llm_api_timeout_ms = config.llm_api_timeout_ms;
  out.auto_delegation = config.auto_delegation;
  // Must follow the copy of the whole struct above, which would otherwise overwrite the flag.
  if (config.auto_parallel) out.auto_delegation.auto_parallel = *config.auto_parallel;
  return out;
}

void install_global_skill_registry(agent::AgentConfig& agent_config, const config::CodeConfig& config) {
  auto registry = std::make_shared<skills::SkillRegistry>();
  for (const auto& dir : config.skill_dirs) {
    try {
      load_named_skill_dir(*registry, dir);
    } catch (const std::exception& e) {
      NYX_LOG(Warn, "nyx_code_core::agent_api::agent_bootstrap",
              "Failed to load skills from directory - skipping", {"dir", dir.string()},
              {"error", std::string(e.what())});
    }
  }
  // Assigned after the loop, so the caller gets a registry even when every directory failed.
  agent_config.skill_registry = std::move(registry);
}

void load_named_skill_dir(skills::SkillRegistry& registry, const std::filesystem::path& dir,
                          const common::tools::ConfinedRoot* workspace) {
  if (registry.load_from_dir(dir, workspace) > 0) return;
  // Only to tell why nothing was loaded; the load itself went by descriptor.
  struct stat st {};
  // A directory that exists but yields no skills returns normally, as does a stat failure other
  // than ENOENT.
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) {
    throw nyx::Error(
        fmt::format("Failed to open skill directory {}: {}", dir.string(), fs::os_error_text(ENOENT)));
  }
}

}  // namespace nyx::agent_api
