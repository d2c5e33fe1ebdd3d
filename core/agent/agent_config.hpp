#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "async/clock.hpp"
#include "core/agent/shared_tool_definitions.hpp"
#include "core/budget/budget_guard.hpp"
#include "core/config/auto_delegation_config.hpp"
#include "core/config/session_queue_config.hpp"
#include "core/hooks/hook_executor.hpp"
#include "core/host_env/host_env.hpp"
#include "core/llm/tool.hpp"
#include "core/permissions/confirmation_provider.hpp"
#include "core/permissions/permission_checker.hpp"
#include "core/prompts/planning_mode.hpp"
#include "core/prompts/system_prompt_slots.hpp"
#include "core/rl_trajectory/recorder.hpp"
#include "core/security/security_provider.hpp"
#include "core/skills/skill_registry.hpp"
#include "core/subagent/agent_registry.hpp"

namespace nyx::memory {
class AgentMemory;  // long-term memory: recall at run start, extraction after it
}
namespace nyx::context {
class ContextProvider;  // a source of context items, asked at run start
}

namespace nyx::agent {

// The settings of the agent loop and the services it talks to. Made once for
// an agent, copied and adjusted per session and again into every run's loop.
// Copying shares every service handle (the copy talks to the same hook
// engine, memory, registries, recorder, budget guard and host environment)
// and copies the plain values; the loop never changes its configuration.
struct AgentConfig {
  prompts::SystemPromptSlots prompt_slots;
  SharedToolDefinitions tools;
  // The turn counter at which the loop reserves its finalization turn.
  std::size_t max_tool_rounds = 50;
  std::shared_ptr<security::SecurityProvider> security_provider;
  std::shared_ptr<permissions::PermissionChecker> permission_checker;
  // A policy is a plain value shared read-only; absent when null.
  std::shared_ptr<const permissions::PermissionPolicy> permission_policy;
  std::shared_ptr<permissions::ConfirmationProvider> confirmation_manager;
  std::optional<permissions::ConfirmationPolicy> confirmation_policy;
  std::optional<queue::SessionQueueConfig> queue_config;
  std::vector<std::shared_ptr<context::ContextProvider>> context_providers;
  prompts::PlanningMode planning_mode = prompts::PlanningMode::Auto;
  bool goal_tracking = false;
  std::shared_ptr<hooks::HookExecutor> hook_engine;
  rl_trajectory::RlTrajectoryRecorder trajectory_recorder;  // records nothing by default
  // Every default configuration gets its own new, empty registry.
  std::shared_ptr<skills::SkillRegistry> skill_registry = std::make_shared<skills::SkillRegistry>();
  bool enforce_active_skill_tool_restrictions = false;
  // Malformed tool-argument replies in a row that are tolerated.
  std::uint32_t max_parse_retries = 2;
  std::optional<std::uint64_t> tool_timeout_ms;
  std::optional<std::uint64_t> llm_api_timeout_ms;
  std::size_t max_parallel_tasks = 8;
  config::AutoDelegationConfig auto_delegation;
  std::shared_ptr<subagent::AgentRegistry> agent_registry;
  // Attempts of one model call before the turn gives up.
  std::uint32_t circuit_breaker_threshold = 3;
  // Identical tool calls that are tolerated.
  std::uint32_t duplicate_tool_call_threshold = 3;
  bool auto_compact = false;
  float auto_compact_threshold = 0.80f;  // share of max_context_tokens
  std::size_t max_context_tokens = 200000;
  std::shared_ptr<memory::AgentMemory> memory;
  bool continuation_enabled = true;
  std::uint32_t max_continuation_turns = 3;
  std::optional<std::uint64_t> max_execution_time_ms;
  std::shared_ptr<budget::BudgetGuard> budget_guard;
  // Every default configuration gets its own system clock and id source.
  std::shared_ptr<const host_env::HostEnv> host_env =
      std::make_shared<const host_env::HostEnv>(host_env::HostEnv::system());
  // What the loop's waits sleep on (retry and restart back-offs, the
  // compaction time limit); tests put a manual clock here.
  std::shared_ptr<async::Clock> clock = async::Clock::real();
};

}  // namespace nyx::agent
