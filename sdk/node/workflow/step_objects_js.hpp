#pragma once

// The objects the session's workflow methods exchange with JavaScript: the
// steps a host gives, and the outcomes and token budget it gets back.

#include <optional>
#include <vector>

#include <napi.h>

#include "core/orchestration/agent_step_spec.hpp"
#include "core/orchestration/workflow_budget.hpp"
#include "core/records/step_outcome.hpp"
#include "sdk/node/js_to_json.hpp"

namespace nyx::node {

// An AgentStepSpecObject; a missing or mistyped field throws (" on
// AgentStepSpecObject.{field}"); its output schema is converted within `budget`.
orchestration::AgentStepSpec read_agent_step_spec(const Napi::Value& v, JsValueBudget& budget);
// An array of them, whose output schemas share one budget.
std::vector<orchestration::AgentStepSpec> read_agent_step_specs(const Napi::Value& v);

// A StepOutcomeObject; `structured` keeps integers beyond 2^53 - 1 exact as
// BigInt values.
Napi::Value step_outcome_to_js(Napi::Env env, const orchestration::StepOutcome& outcome);
Napi::Array step_outcomes_to_js(Napi::Env env, const std::vector<orchestration::StepOutcome>& outcomes);
// Null for an entry without an outcome.
Napi::Array optional_step_outcomes_to_js(
    Napi::Env env, const std::vector<std::optional<orchestration::StepOutcome>>& outcomes);

// A WorkflowBudgetObject: `consumedTokens`, and `limitTokens` when the
// budget has a limit.
Napi::Object workflow_budget_to_js(Napi::Env env, const orchestration::BudgetSnapshot& budget);

}  // namespace nyx::node
