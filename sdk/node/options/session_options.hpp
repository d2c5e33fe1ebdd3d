#pragma once

// The session options as read from JavaScript (one optional member per
// field, nothing filled in) and their conversion to the core options.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/agent_api/session_options.hpp"
#include "sdk/node/options/artifact_store_limits_options.hpp"
#include "sdk/node/options/auto_delegation_options.hpp"
#include "sdk/node/options/confirmation_policy_options.hpp"
#include "sdk/node/options/inline_skill.hpp"
#include "sdk/node/options/permission_policy_options.hpp"
#include "sdk/node/options/queue_config_options.hpp"
#include "sdk/node/options/retention_limits_options.hpp"
#include "sdk/node/options/worker_agent_spec_options.hpp"
#include "sdk/node/typed_providers/provider_options.hpp"

namespace nyx::node {

// Integers are the host's unsigned 32-bit reading; doubles are JavaScript
// numbers whose meaning the conversion decides.
struct JsSessionOptions {
  // Model and generation.
  std::optional<std::string> model;
  std::optional<double> temperature;
  std::optional<std::uint32_t> thinking_budget;
  std::optional<bool> llm_logprobs;
  std::optional<std::uint32_t> llm_top_logprobs;
  std::optional<double> llm_api_timeout_ms;

  // System prompt slots.
  std::optional<std::string> role;
  std::optional<std::string> guidelines;
  std::optional<std::string> response_style;
  std::optional<std::string> extra;

  // Skills and agents.
  std::optional<bool> builtin_skills;
  std::optional<std::vector<std::string>> skill_dirs;
  std::optional<std::vector<JsInlineSkill>> inline_skills;
  std::optional<bool> enforce_active_skill_tool_restrictions;
  std::optional<std::vector<std::string>> agent_dirs;
  std::optional<std::vector<JsWorkerAgentSpec>> worker_agents;

  // Loop limits.
  std::optional<std::uint32_t> max_tool_rounds;
  std::optional<std::uint32_t> max_parse_retries;
  std::optional<double> tool_timeout_ms;
  std::optional<double> max_execution_time_ms;
  std::optional<std::uint32_t> circuit_breaker_threshold;
  std::optional<std::uint32_t> duplicate_tool_call_threshold;
  std::optional<bool> continuation_enabled;
  std::optional<std::uint32_t> max_continuation_turns;

  // Context.
  std::optional<bool> auto_compact;
  std::optional<double> auto_compact_threshold;
  std::optional<double> max_context_tokens;
  std::optional<JsArtifactStoreLimits> artifact_store_limits;

  // Planning and delegation.
  std::optional<std::string> planning_mode;
  std::optional<bool> planning;
  std::optional<bool> goal_tracking;
  std::optional<std::uint32_t> max_parallel_tasks;
  std::optional<JsAutoDelegationOptions> auto_delegation;
  std::optional<bool> auto_parallel;
  std::optional<bool> manual_delegation_enabled;

  // Stores, workspace and security: memoryStore, sessionStore,
  // securityProvider, workspaceBackend, remoteGit.
  JsProviderOptions providers;
  std::optional<bool> auto_save;

  // Queue and policies.
  std::optional<JsSessionQueueConfig> queue_config;
  std::optional<JsPermissionPolicy> permission_policy;
  std::optional<JsConfirmationPolicy> confirmation_policy;

  // Trajectory recording; the last three count only with a path.
  std::optional<std::string> trajectory_path;
  std::optional<std::string> trajectory_mode;
  std::optional<std::uint32_t> trajectory_max_text_bytes;
  std::optional<bool> trajectory_include_messages;

  // Identity and retention.
  std::optional<std::string> session_id;
  std::optional<std::string> tenant_id;
  std::optional<std::string> principal;
  std::optional<std::string> agent_template_id;
  std::optional<std::string> correlation_id;
  std::optional<JsRetentionLimits> retention_limits;
};

// The core options for a record (the core defaults when absent). Throws
// JsException with the conversion's texts; values the core checks itself
// (zero limits, ranges, the model's form) are left to it.
agent_api::SessionOptions js_session_options_to_core(std::optional<JsSessionOptions> options);

}  // namespace nyx::node
