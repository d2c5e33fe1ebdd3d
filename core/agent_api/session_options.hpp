#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config/auto_delegation_config.hpp"
#include "core/config/session_queue_config.hpp"
#include "core/host_env/host_env.hpp"
#include "core/permissions/confirmation_provider.hpp"
#include "core/permissions/permission_policy.hpp"
#include "core/prompts/planning_mode.hpp"
#include "core/prompts/system_prompt_slots.hpp"
#include "core/rl_trajectory/config.hpp"
#include "core/subagent/worker_agent_spec.hpp"

namespace nyx::llm {
class LlmClient;
}
namespace nyx::memory {
class MemoryStore;
}
namespace nyx::store {
class SessionStore;
}
namespace nyx::mcp {
class McpManager;
}
namespace nyx::hooks {
class HookExecutor;
}
namespace nyx::security {
class SecurityProvider;
}
namespace nyx::skills {
class SkillRegistry;
}
namespace nyx::workspace {
class WorkspaceServices;
}

namespace nyx::agent_api {

// Bounds of the store of oversized tool outputs.
struct ArtifactStoreLimits {
  std::size_t max_artifacts = 256;
  std::size_t max_bytes = 16'777'216;

  friend bool operator==(const ArtifactStoreLimits&, const ArtifactStoreLimits&) = default;
};

// What a session keeps of its history. An absent count means no limit of
// that kind; a session without a record of its own gets defaults().
struct RetentionLimits {
  std::optional<std::size_t> max_runs_retained;
  std::optional<std::size_t> max_events_per_run;
  std::optional<std::size_t> max_event_bytes_per_run;
  std::optional<std::size_t> max_trace_events;
  std::optional<std::size_t> max_terminal_subagent_tasks;

  static RetentionLimits defaults() { return {64, 2048, 8'388'608, 8192, 512}; }

  friend bool operator==(const RetentionLimits&, const RetentionLimits&) = default;
};

// Everything a caller may choose for one session. An absent value means the
// Agent's or the configuration file's value applies, not that the feature is
// off. Values are checked only when the session is resolved, never here.
struct SessionOptions {
  // Identification.
  std::optional<std::string> session_id;
  std::optional<std::string> tenant_id;
  std::optional<std::string> principal;
  std::optional<std::string> agent_template_id;
  std::optional<std::string> correlation_id;
  std::shared_ptr<const host_env::HostEnv> host_env;

  // Model and model calls. The temperature and thinking budget apply only
  // together with `model`; none of them touch a client given in `llm_client`.
  std::optional<std::string> model;  // "provider/model"
  std::shared_ptr<llm::LlmClient> llm_client;
  std::optional<float> temperature;
  std::optional<std::uint64_t> thinking_budget;
  std::optional<std::uint64_t> llm_api_timeout_ms;
  std::optional<bool> llm_logprobs;
  std::optional<std::size_t> llm_top_logprobs;  // implies log-probabilities

  // Loop limits and behaviour.
  std::optional<std::size_t> max_tool_rounds;
  std::optional<std::size_t> max_parallel_tasks;
  std::optional<std::uint64_t> tool_timeout_ms;
  std::optional<std::uint64_t> max_execution_time_ms;
  std::optional<std::size_t> max_context_tokens;
  std::optional<std::uint32_t> max_parse_retries;
  std::optional<std::uint32_t> circuit_breaker_threshold;
  std::optional<std::uint32_t> duplicate_tool_call_threshold;
  bool auto_compact = false;
  std::optional<float> auto_compact_threshold;  // 0.8 when absent
  std::optional<bool> continuation_enabled;
  std::optional<std::uint32_t> max_continuation_turns;
  prompts::PlanningMode planning_mode = prompts::PlanningMode::Auto;
  bool goal_tracking = false;
  std::optional<config::AutoDelegationConfig> auto_delegation;
  std::optional<bool> auto_parallel;              // over whichever delegation settings apply
  std::optional<bool> manual_delegation_enabled;  // likewise

  std::optional<prompts::SystemPromptSlots> prompt_slots;

  // Workspace, tools, skills and agents.
  std::shared_ptr<workspace::WorkspaceServices> workspace_backend;
  std::optional<ArtifactStoreLimits> artifact_store_limits;
  std::shared_ptr<skills::SkillRegistry> skill_registry;
  // What with_skills_from_dir gave: read when the session is built (beneath
  // the workspace root when inside it), their skills joining the session's
  // registry after skill_registry's. Dropped when the registry is replaced.
  std::vector<std::filesystem::path> registry_skill_dirs;
  std::vector<std::filesystem::path> skill_dirs;
  std::optional<bool> enforce_active_skill_tool_restrictions;
  std::vector<std::filesystem::path> agent_dirs;
  std::vector<subagent::WorkerAgentSpec> worker_agents;  // registered for delegation

  // Permissions, confirmation, security and hooks.
  std::optional<permissions::PermissionPolicy> permission_policy;  // kept for persistence
  std::shared_ptr<permissions::PermissionChecker> permission_checker;
  std::optional<permissions::ConfirmationPolicy> confirmation_policy;
  std::shared_ptr<permissions::ConfirmationProvider> confirmation_manager;
  std::shared_ptr<security::SecurityProvider> security_provider;
  std::shared_ptr<hooks::HookExecutor> hook_executor;

  // Queue, MCP, stores, memory and recording. Each store pair is exclusive.
  std::optional<queue::SessionQueueConfig> queue_config;
  std::shared_ptr<mcp::McpManager> mcp_manager;
  std::shared_ptr<memory::MemoryStore> memory_store;
  std::optional<std::filesystem::path> file_memory_dir;
  std::shared_ptr<store::SessionStore> session_store;
  std::optional<std::filesystem::path> file_session_store_dir;
  bool auto_save = false;
  std::optional<RetentionLimits> retention_limits;
  std::optional<rl_trajectory::RlTrajectoryConfig> rl_trajectory;

  SessionOptions with_model(std::string model) &&;
  SessionOptions with_prompt_slots(prompts::SystemPromptSlots slots) &&;
  SessionOptions with_queue_config(queue::SessionQueueConfig config) &&;
  SessionOptions with_worker_agent(subagent::WorkerAgentSpec spec) &&;  // appends
  SessionOptions with_rl_trajectory(rl_trajectory::RlTrajectoryConfig config) &&;
  SessionOptions with_session_store(std::shared_ptr<store::SessionStore> store) &&;
  SessionOptions with_file_session_store(std::filesystem::path dir) &&;
  SessionOptions with_file_memory(std::filesystem::path dir) &&;
  // A new registry with the built-in skills (there are none yet).
  SessionOptions with_builtin_skills() &&;
  SessionOptions with_skill_registry(std::shared_ptr<skills::SkillRegistry> registry) &&;
  // Adds the directory's skills to those of the current registry (a new one
  // when there is none). The directory is read when the session is built,
  // once its workspace is known, so that one inside the workspace is walked
  // beneath its root and a link there cannot bring in a file from outside; a
  // failure is only logged then.
  SessionOptions with_skills_from_dir(const std::filesystem::path& dir) &&;
  SessionOptions with_default_security() &&;
  // Sets the policy record and a checker that is its own copy.
  SessionOptions with_permission_policy(permissions::PermissionPolicy policy) &&;
  SessionOptions with_confirmation_policy(permissions::ConfirmationPolicy policy) &&;
  SessionOptions with_workspace_backend(std::shared_ptr<workspace::WorkspaceServices> services) &&;
  SessionOptions with_max_parallel_tasks(std::size_t n) &&;               // 0 stores 1
  SessionOptions with_duplicate_tool_call_threshold(std::uint32_t n) &&;  // 0 stores 1
  SessionOptions with_auto_compact_threshold(float x) &&;                 // clamped to 0..1; NaN kept
};

}  // namespace nyx::agent_api
