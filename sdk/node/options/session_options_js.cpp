/*
 * Reads the options argument of a JavaScript call into a JsSessionOptions record. One FieldReader
 * walks the object, pairing each camelCase property with the reader for its type; nested objects
 * go to the readers of their own headers. A property that is absent leaves its member empty.
 * Defaults, clamps and rules between fields are left to js_session_options_to_core, which takes
 * the record next.
 */
#include "sdk/node/options/session_options_js.hpp"

#include "sdk/node/arguments.hpp"
#include "sdk/node/options/artifact_store_limits_js.hpp"
#include "sdk/node/options/auto_delegation_js.hpp"
#include "sdk/node/options/confirmation_policy_js.hpp"
#include "sdk/node/options/inline_skill_js.hpp"
#include "sdk/node/options/permission_policy_js.hpp"
#include "sdk/node/options/queue_config_js.hpp"
#include "sdk/node/options/retention_limits_js.hpp"
#include "sdk/node/options/string_list_js.hpp"
#include "sdk/node/options/worker_agent_spec_js.hpp"
#include "sdk/node/typed_providers/provider_readers_js.hpp"

namespace nyx::node {

namespace {

// Gives read_array the one-argument form that FieldReader::optional is handed for the other
// fields, as read_string_list does for strings.
std::vector<JsInlineSkill> read_session_inline_skills(const Napi::Value& v) {
  return read_array(v, read_inline_skill);
}

}  // namespace

std::optional<JsSessionOptions> read_session_options(const Napi::Value& v) {
  // Only undefined counts as absent here; null goes on to read_object like other values.
  if (v.IsUndefined()) return std::nullopt;
  FieldReader r(read_object(v), "SessionOptions");
  JsSessionOptions o;
  // The order is part of the surface: the first failing field is the one
  // reported.
  o.model = r.optional("model", read_string);
  // If builtinSkills and autoSave are both unreadable, the caller hears of builtinSkills, because
  // autoSave comes near the end. This sequence differs from the member order of the struct, so
  // sorting the lines to match it would change which error is reported.
  o.builtin_skills = r.optional("builtinSkills", read_bool);
  o.skill_dirs = r.optional("skillDirs", read_string_list);
  o.enforce_active_skill_tool_restrictions = r.optional("enforceActiveSkillToolRestrictions", read_bool);
  o.agent_dirs = r.optional("agentDirs", read_string_list);
  o.worker_agents = r.optional("workerAgents", read_worker_agent_specs);
  o.queue_config = r.optional("queueConfig", read_session_queue_config);
  o.permission_policy = r.optional("permissionPolicy", read_permission_policy);
  // The word and the older-style boolean are both kept; the conversion decides between them.
  o.planning_mode = r.optional("planningMode", read_string);
  o.planning = r.optional("planning", read_bool);
  o.goal_tracking = r.optional("goalTracking", read_bool);
  o.max_parse_retries = r.optional("maxParseRetries", read_u32);
  // Read as a double so that fractions, negatives and large values reach the conversion, which
  // cuts or saturates them. A 32-bit reading would end at 4294967295 ms, about 49.7 days.
  o.tool_timeout_ms = r.optional("toolTimeoutMs", read_number);
  o.llm_api_timeout_ms = r.optional("llmApiTimeoutMs", read_number);
  o.circuit_breaker_threshold = r.optional("circuitBreakerThreshold", read_u32);
  o.duplicate_tool_call_threshold = r.optional("duplicateToolCallThreshold", read_u32);
  o.auto_compact = r.optional("autoCompact", read_bool);
  o.auto_compact_threshold = r.optional("autoCompactThreshold", read_number);
  o.max_context_tokens = r.optional("maxContextTokens", read_number);
  o.artifact_store_limits = r.optional("artifactStoreLimits", read_artifact_store_limits);
  // These five are flat properties in JavaScript but land in the nested providers record.
  o.providers.memory_store = r.optional("memoryStore", read_js_memory_store);
  o.providers.session_store = r.optional("sessionStore", read_js_session_store);
  o.providers.security_provider = r.optional("securityProvider", read_js_security_provider);
  o.providers.workspace_backend = r.optional("workspaceBackend", read_js_workspace_backend);
  o.providers.remote_git = r.optional("remoteGit", read_js_remote_git_config);
  o.role = r.optional("role", read_string);
  o.guidelines = r.optional("guidelines", read_string);
  o.response_style = r.optional("responseStyle", read_string);
  o.extra = r.optional("extra", read_string);
  o.inline_skills = r.optional("inlineSkills", read_session_inline_skills);
  o.max_tool_rounds = r.optional("maxToolRounds", read_u32);
  o.max_parallel_tasks = r.optional("maxParallelTasks", read_u32);
  o.auto_delegation = r.optional("autoDelegation", read_auto_delegation_options);
  o.auto_parallel = r.optional("autoParallel", read_bool);
  o.manual_delegation_enabled = r.optional("manualDelegationEnabled", read_bool);
  o.temperature = r.optional("temperature", read_number);
  o.thinking_budget = r.optional("thinkingBudget", read_u32);
  o.llm_logprobs = r.optional("llmLogprobs", read_bool);
  o.llm_top_logprobs = r.optional("llmTopLogprobs", read_u32);
  // The four trajectory fields are read even without a path, so a trajectoryMode that read_string
  // refuses still fails the call, while an unknown word without a path is ignored later.
  o.trajectory_path = r.optional("trajectoryPath", read_string);
  o.trajectory_mode = r.optional("trajectoryMode", read_string);
  o.trajectory_max_text_bytes = r.optional("trajectoryMaxTextBytes", read_u32);
  o.trajectory_include_messages = r.optional("trajectoryIncludeMessages", read_bool);
  o.continuation_enabled = r.optional("continuationEnabled", read_bool);
  o.max_continuation_turns = r.optional("maxContinuationTurns", read_u32);
  o.session_id = r.optional("sessionId", read_string);
  o.tenant_id = r.optional("tenantId", read_string);
  o.principal = r.optional("principal", read_string);
  o.agent_template_id = r.optional("agentTemplateId", read_string);
  o.correlation_id = r.optional("correlationId", read_string);
  o.retention_limits = r.optional("retentionLimits", read_retention_limits);
  o.auto_save = r.optional("autoSave", read_bool);
  o.confirmation_policy = r.optional("confirmationPolicy", read_confirmation_policy);
  o.max_execution_time_ms = r.optional("maxExecutionTimeMs", read_number);
  return o;
}

}  // namespace nyx::node
