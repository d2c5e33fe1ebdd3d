/*
 * Turns the session options read from JavaScript into the core's SessionOptions. It starts from
 * the core defaults and applies the fields that are present, handing nested objects to their own
 * converters. Several steps depend on order, because a later one overrides or completes an earlier
 * one. A bad value throws, and then no options are returned at all.
 */
#include "sdk/node/options/session_options.hpp"

#include <memory>
#include <utility>

#include "base/numeric/narrow_float.hpp"
#include "core/skills/skill_registry.hpp"
#include "sdk/node/js_failure.hpp"
#include "sdk/node/options/planning_mode_option.hpp"
#include "sdk/node/options/trajectory_option.hpp"
#include "sdk/node/options/whole_number_option.hpp"

namespace nyx::node {

namespace {

using agent_api::SessionOptions;

// `in` is not const because the agent directories and worker specs are moved out of it; they must
// not be read again afterwards.
SessionOptions apply_session_skills(SessionOptions out, JsSessionOptions& in) {
  if (in.builtin_skills.value_or(false)) out = std::move(out).with_builtin_skills();
  if (in.skill_dirs) {
    for (const auto& dir : *in.skill_dirs) out = std::move(out).with_skills_from_dir(dir);
  }
  // Here a given false is passed on too, unlike builtin_skills, where only true does anything.
  if (in.enforce_active_skill_tool_restrictions)
    out.enforce_active_skill_tool_restrictions = *in.enforce_active_skill_tool_restrictions;
  if (in.agent_dirs) {
    for (auto& dir : *in.agent_dirs) out.agent_dirs.emplace_back(std::move(dir));
  }
  if (in.worker_agents) {
    for (auto& spec : js_worker_agent_specs_to_core(std::move(*in.worker_agents)))
      out = std::move(out).with_worker_agent(std::move(spec));
  }
  return out;
}

prompts::PlanningMode session_planning_mode_of(const JsSessionOptions& in) {
  // The word wins over the boolean: "off" together with planning true gives Disabled. A bad word
  // throws even when the boolean is there.
  if (in.planning_mode) return parse_planning_mode(*in.planning_mode);
  if (in.planning) return *in.planning ? prompts::PlanningMode::Enabled : prompts::PlanningMode::Disabled;
  return prompts::PlanningMode::Auto;
}

std::size_t session_max_context_tokens_of(double value) {
  const auto tokens = whole_number_option(value, "maxContextTokens");
  // Zero gets its own message, since a context of no tokens is no usable limit.
  if (tokens == 0)
    throw JsException(std::string(kGenericFailure), "maxContextTokens must be a positive integer");
  return tokens;
}

// A non-empty inline list is the session's whole registry.
SessionOptions apply_session_inline_skills(SessionOptions out, std::vector<JsInlineSkill> skills) {
  // An empty list leaves alone whatever the built-in and directory skills set up before.
  if (skills.empty()) return out;
  auto registry = std::make_shared<skills::SkillRegistry>();
  // A bad skill throws during conversion, before the registry is attached, so a half-filled one
  // does not reach a session.
  for (auto& skill : skills)
    registry->register_unchecked(
        std::make_shared<const skills::Skill>(inline_skill_to_core(std::move(skill))));
  return std::move(out).with_skill_registry(std::move(registry));
}

SessionOptions apply_session_delegation(SessionOptions out, const JsSessionOptions& in) {
  if (in.max_parallel_tasks) out = std::move(out).with_max_parallel_tasks(*in.max_parallel_tasks);
  // Has to come before the two flags below, which are also written into this object. If it came
  // later, it would replace their values.
  if (in.auto_delegation) out.auto_delegation = js_auto_delegation_to_core(*in.auto_delegation);
  if (in.auto_parallel) {
    out.auto_parallel = *in.auto_parallel;
    // The session's flag overrides the one inside the delegation settings: with autoParallel
    // false, both end up false.
    if (out.auto_delegation) out.auto_delegation->auto_parallel = *in.auto_parallel;
  }
  if (in.manual_delegation_enabled) {
    out.manual_delegation_enabled = *in.manual_delegation_enabled;
    // Same rule as for auto_parallel: the session's value is stored in both places, so the two
    // cannot disagree.
    if (out.auto_delegation) out.auto_delegation->allow_manual_delegation = *in.manual_delegation_enabled;
  }
  return out;
}

}  // namespace

// Takes the options by value so that strings and lists can be moved out of them. Without options
// the result is the core default. The steps run one after another, so with several bad values only
// the first one reached is reported: a bad planning mode before a bad confirmation policy, for
// example.
agent_api::SessionOptions js_session_options_to_core(std::optional<JsSessionOptions> options) {
  SessionOptions out;
  if (!options) return out;
  JsSessionOptions& in = *options;

  if (in.model) out.model = std::move(*in.model);
  // Comes before the inline skills further down, whose registry is meant to replace the one built
  // here.
  out = apply_session_skills(std::move(out), in);
  if (in.queue_config)
    out = std::move(out).with_queue_config(js_queue_config_to_core(std::move(*in.queue_config)));
  if (in.permission_policy)
    out =
        std::move(out).with_permission_policy(js_permission_policy_to_core(std::move(*in.permission_policy)));
  // Assigned even when neither planning field is given; the result is then Auto.
  out.planning_mode = session_planning_mode_of(in);
  // Only true is written; false leaves the core default as it is. The same goes for auto_compact
  // and auto_save.
  if (in.goal_tracking.value_or(false)) out.goal_tracking = true;
  if (in.max_parse_retries) out.max_parse_retries = *in.max_parse_retries;
  if (in.tool_timeout_ms) out.tool_timeout_ms = milliseconds_option(*in.tool_timeout_ms);
  if (in.llm_api_timeout_ms) out.llm_api_timeout_ms = milliseconds_option(*in.llm_api_timeout_ms);
  if (in.circuit_breaker_threshold) out.circuit_breaker_threshold = *in.circuit_breaker_threshold;
  if (in.duplicate_tool_call_threshold)
    out = std::move(out).with_duplicate_tool_call_threshold(*in.duplicate_tool_call_threshold);
  if (in.auto_compact.value_or(false)) out.auto_compact = true;
  if (in.auto_compact_threshold)
    out = std::move(out).with_auto_compact_threshold(numeric::narrow_to_float(*in.auto_compact_threshold));
  if (in.max_context_tokens) out.max_context_tokens = session_max_context_tokens_of(*in.max_context_tokens);
  if (in.artifact_store_limits)
    out.artifact_store_limits = js_artifact_store_limits_to_core(*in.artifact_store_limits);
  out = apply_provider_options(std::move(out), in.providers);

  // One given slot is enough to set the whole group, with the others left unset. With none given,
  // with_prompt_slots is not called.
  if (in.role || in.guidelines || in.response_style || in.extra) {
    prompts::SystemPromptSlots slots;
    slots.role = std::move(in.role);
    slots.guidelines = std::move(in.guidelines);
    slots.response_style = std::move(in.response_style);
    slots.extra = std::move(in.extra);
    out = std::move(out).with_prompt_slots(std::move(slots));
  }
  // Deliberately after apply_session_skills: the registry made from a non-empty list must be the
  // last one set.
  if (in.inline_skills) out = apply_session_inline_skills(std::move(out), std::move(*in.inline_skills));
  if (in.max_tool_rounds) out.max_tool_rounds = *in.max_tool_rounds;
  out = apply_session_delegation(std::move(out), in);

  if (in.session_id) out.session_id = std::move(*in.session_id);
  if (in.tenant_id) out.tenant_id = std::move(*in.tenant_id);
  if (in.principal) out.principal = std::move(*in.principal);
  if (in.agent_template_id) out.agent_template_id = std::move(*in.agent_template_id);
  if (in.correlation_id) out.correlation_id = std::move(*in.correlation_id);
  if (in.retention_limits) out.retention_limits = js_retention_limits_to_core(*in.retention_limits);
  if (in.auto_save.value_or(false)) out.auto_save = true;

  if (in.temperature) out.temperature = numeric::narrow_to_float(*in.temperature);
  if (in.thinking_budget) out.thinking_budget = *in.thinking_budget;
  if (in.llm_logprobs) out.llm_logprobs = *in.llm_logprobs;
  // Must follow the plain llm_logprobs line: with llm_logprobs false and a top count of 5,
  // log-probabilities still end up on.
  if (in.llm_top_logprobs) {
    // Alternatives per token mean nothing without log-probabilities.
    out.llm_top_logprobs = *in.llm_top_logprobs;
    out.llm_logprobs = true;
  }
  // The path switches recording on. Without it the mode, text limit and message flag are ignored,
  // and a bad mode goes unnoticed.
  if (in.trajectory_path) {
    out = std::move(out).with_rl_trajectory(
        js_trajectory_to_core({std::move(*in.trajectory_path), std::move(in.trajectory_mode),
                               in.trajectory_max_text_bytes, in.trajectory_include_messages}));
  }
  // Copied as given, so false can turn continuation off.
  if (in.continuation_enabled) out.continuation_enabled = *in.continuation_enabled;
  if (in.max_continuation_turns) out.max_continuation_turns = *in.max_continuation_turns;
  if (in.confirmation_policy)
    out = std::move(out).with_confirmation_policy(
        js_confirmation_policy_to_core(std::move(*in.confirmation_policy)));
  if (in.max_execution_time_ms) out.max_execution_time_ms = milliseconds_option(*in.max_execution_time_ms);
  return out;
}

}  // namespace nyx::node
