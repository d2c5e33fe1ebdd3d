/*
 * Converts workflow steps from JavaScript to C++, and outcomes and token counts back. Incoming
 * steps are read strictly through FieldReader, which throws on a bad field, while outgoing objects
 * leave out an optional part that has no value. The array converters apply the single-object ones
 * entry by entry and keep the order.
 */
#include "sdk/node/workflow/step_objects_js.hpp"

#include <cstdint>

#include "sdk/node/arguments.hpp"
#include "sdk/node/js_to_json.hpp"
#include "sdk/node/json_to_js.hpp"

namespace nyx::node {

// Stricter than parse_js_step_spec: the description is required and only the camelCase names are
// read. Without "maxSteps" the spec keeps its own default.
orchestration::AgentStepSpec read_agent_step_spec(const Napi::Value& v, JsValueBudget& budget) {
  FieldReader r(read_object(v), "AgentStepSpecObject");
  orchestration::AgentStepSpec spec;
  spec.task_id = r.required("taskId", read_string);
  spec.agent = r.required("agent", read_string);
  spec.description = r.required("description", read_string);
  spec.prompt = r.required("prompt", read_string);
  if (auto max_steps = r.optional("maxSteps", read_u32)) spec.max_steps = *max_steps;
  spec.parent_session_id = r.optional("parentSessionId", read_string);
  spec.output_schema = r.optional(
      "outputSchema", [&budget](const Napi::Value& s) { return js_to_exact_json_within(s, budget); });
  return spec;
}

std::vector<orchestration::AgentStepSpec> read_agent_step_specs(const Napi::Value& v) {
  // Made once, outside the lambda, so many small schemas cannot together exceed what one large
  // schema may use.
  JsValueBudget budget{std::string(kInvalidArg)};
  return read_array(v, [&budget](const Napi::Value& step) { return read_agent_step_spec(step, budget); });
}

Napi::Value step_outcome_to_js(Napi::Env env, const orchestration::StepOutcome& outcome) {
  auto out = Napi::Object::New(env);
  out.Set("taskId", outcome.task_id);
  out.Set("sessionId", outcome.session_id);
  out.Set("agent", outcome.agent);
  out.Set("output", outcome.output);
  out.Set("success", Napi::Boolean::New(env, outcome.success));
  if (outcome.structured) out.Set("structured", json_to_js(env, *outcome.structured, LargeIntegers::BigInt));
  // Set even when there are no anchors, so a script can loop over the array without a test.
  auto anchors = Napi::Array::New(env, outcome.source_anchors.size());
  for (std::uint32_t i = 0; i < outcome.source_anchors.size(); ++i) {
    auto anchor = Napi::Object::New(env);
    anchor.Set("tool", outcome.source_anchors[i].tool);
    anchor.Set("urlOrPath", outcome.source_anchors[i].url_or_path);
    anchors.Set(i, anchor);
  }
  out.Set("sourceAnchors", anchors);
  return out;
}

Napi::Array step_outcomes_to_js(Napi::Env env, const std::vector<orchestration::StepOutcome>& outcomes) {
  auto out = Napi::Array::New(env, outcomes.size());
  for (std::uint32_t i = 0; i < outcomes.size(); ++i) out.Set(i, step_outcome_to_js(env, outcomes[i]));
  return out;
}

Napi::Array optional_step_outcomes_to_js(
    Napi::Env env, const std::vector<std::optional<orchestration::StepOutcome>>& outcomes) {
  auto out = Napi::Array::New(env, outcomes.size());
  for (std::uint32_t i = 0; i < outcomes.size(); ++i) {
    // Entries keep their positions: {A, none, B} becomes [a, null, b], so an index still names the
    // same item.
    out.Set(i, outcomes[i] ? step_outcome_to_js(env, *outcomes[i]) : env.Null());
  }
  return out;
}

Napi::Object workflow_budget_to_js(Napi::Env env, const orchestration::BudgetSnapshot& budget) {
  auto out = Napi::Object::New(env);
  // JavaScript numbers are doubles, exact for counts up to 2^53. A missing "limitTokens" means no
  // limit, which differs from a limit of 0.
  out.Set("consumedTokens", Napi::Number::New(env, static_cast<double>(budget.consumed_tokens)));
  if (budget.limit_tokens)
    out.Set("limitTokens", Napi::Number::New(env, static_cast<double>(*budget.limit_tokens)));
  return out;
}

}  // namespace nyx::node
