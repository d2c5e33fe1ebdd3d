/*
 * Implements the chained setters for a session's options. Each one works on an expiring object,
 * changes it in place and returns a new object moved from it, so a chain hands the values from
 * step to step, and a named object has to be given up with std::move and assigned back. Most steps
 * overwrite an earlier choice, while worker agents and skill directories accumulate. Where two
 * fields exclude each other, setting one clears the other, so the order of calls decides the
 * result.
 */
#include "core/agent_api/session_options.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/error.hpp"
#include "core/security/default_security_provider.hpp"
#include "core/skills/skill_registry.hpp"

namespace nyx::agent_api {

SessionOptions SessionOptions::with_model(std::string value) && {
  model = std::move(value);
  return std::move(*this);
}

SessionOptions SessionOptions::with_worker_agent(subagent::WorkerAgentSpec spec) && {
  worker_agents.push_back(std::move(spec));
  return std::move(*this);
}

SessionOptions SessionOptions::with_prompt_slots(prompts::SystemPromptSlots slots) && {
  prompt_slots = std::move(slots);
  return std::move(*this);
}

SessionOptions SessionOptions::with_queue_config(queue::SessionQueueConfig config) && {
  queue_config = std::move(config);
  return std::move(*this);
}

SessionOptions SessionOptions::with_rl_trajectory(rl_trajectory::RlTrajectoryConfig config) && {
  rl_trajectory = std::move(config);
  return std::move(*this);
}

// A null store still clears the directory, which leaves neither of the two set.
SessionOptions SessionOptions::with_session_store(std::shared_ptr<store::SessionStore> store) && {
  session_store = std::move(store);
  file_session_store_dir.reset();
  return std::move(*this);
}

SessionOptions SessionOptions::with_file_session_store(std::filesystem::path dir) && {
  file_session_store_dir = std::move(dir);
  session_store.reset();
  return std::move(*this);
}

SessionOptions SessionOptions::with_file_memory(std::filesystem::path dir) && {
  file_memory_dir = std::move(dir);
  memory_store.reset();
  return std::move(*this);
}

// Directories added before this call are lost with the old registry; those added after it are
// kept.
SessionOptions SessionOptions::with_builtin_skills() && {
  skill_registry = std::make_shared<skills::SkillRegistry>();
  registry_skill_dirs.clear();
  return std::move(*this);
}

SessionOptions SessionOptions::with_skill_registry(std::shared_ptr<skills::SkillRegistry> registry) && {
  skill_registry = std::move(registry);
  registry_skill_dirs.clear();
  return std::move(*this);
}

SessionOptions SessionOptions::with_skills_from_dir(const std::filesystem::path& dir) && {
  // Also covers a null registry given earlier through with_skill_registry. An existing registry is
  // kept as it is, since only the path is recorded here.
  if (!skill_registry) skill_registry = std::make_shared<skills::SkillRegistry>();
  registry_skill_dirs.push_back(dir);
  return std::move(*this);
}

SessionOptions SessionOptions::with_default_security() && {
  security_provider = security::DefaultSecurityProvider::with_config(security::DefaultSecurityConfig{});
  return std::move(*this);
}

SessionOptions SessionOptions::with_permission_policy(permissions::PermissionPolicy policy) && {
  // The checker's copy must be made before the next line moves the policy away; the other way
  // round it would copy a moved-from object.
  permission_checker = std::make_shared<permissions::PermissionPolicy>(policy);
  permission_policy = std::move(policy);
  return std::move(*this);
}

SessionOptions SessionOptions::with_confirmation_policy(permissions::ConfirmationPolicy policy) && {
  confirmation_policy = std::move(policy);
  return std::move(*this);
}

SessionOptions SessionOptions::with_workspace_backend(
    std::shared_ptr<workspace::WorkspaceServices> services) && {
  workspace_backend = std::move(services);
  return std::move(*this);
}

SessionOptions SessionOptions::with_max_parallel_tasks(std::size_t n) && {
  max_parallel_tasks = std::max<std::size_t>(n, 1);
  return std::move(*this);
}

SessionOptions SessionOptions::with_duplicate_tool_call_threshold(std::uint32_t n) && {
  duplicate_tool_call_threshold = std::max<std::uint32_t>(n, 1);
  return std::move(*this);
}

SessionOptions SessionOptions::with_auto_compact_threshold(float x) && {
  // NaN goes round std::clamp, which is not meant for unordered values. Otherwise 1.5 becomes 1,
  // -2 becomes 0 and 0.25 stays.
  auto_compact_threshold = std::isnan(x) ? x : std::clamp(x, 0.0f, 1.0f);
  return std::move(*this);
}

}  // namespace nyx::agent_api
