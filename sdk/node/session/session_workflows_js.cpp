// Workflows on a live session: items through host-written stages, and steps
// side by side, optionally under one token budget or resumable from a
// checkpoint in the session's store. None of them is a run of the session:
// they run beside its requests, as delegated child runs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/numeric/saturating.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/agent_api/workflow_facade.hpp"
#include "core/orchestration/execute_steps_parallel.hpp"
#include "core/orchestration/execute_steps_parallel_resumable.hpp"
#include "core/orchestration/pipeline.hpp"
#include "sdk/node/arguments.hpp"
#include "sdk/node/js_to_json.hpp"
#include "sdk/node/native_method.hpp"
#include "sdk/node/promise_bridge.hpp"
#include "sdk/node/session/session_groups_js.hpp"
#include "sdk/node/workflow/node_pipeline_stage_js.hpp"
#include "sdk/node/workflow/step_objects_js.hpp"

namespace nyx::node {

namespace {

using orchestration::AgentStepSpec;
using orchestration::StepOutcome;

// Milliseconds, applied to each stage of a pipeline separately when the host gives no third
// argument.
constexpr std::uint32_t kDefaultStageTimeoutMs = 30000;

using PipelineEntries = std::vector<std::optional<StepOutcome>>;

// Holds the session by value so that the record behind the executor stays alive while the pipeline
// is suspended. An entry of the result may be empty, which is why the conversion to JavaScript
// takes optional outcomes.
async::Awaitable<PipelineEntries> pipeline_body(SessionRecord session, std::vector<json::Value> items,
                                                orchestration::PipelineStages stages) {
  auto executor = agent_api::agent_executor(*session);
  co_return co_await orchestration::execute_pipeline(std::move(executor), std::move(items), std::move(stages),
                                                     std::nullopt);
}

// Turns all arguments into native data before the coroutine is made: items become JSON values and
// functions become stages. JavaScript values may be touched only on their own thread and only
// during this call, so nothing in pipeline_body may refer to info or its arguments.
Napi::Value session_pipeline(const Napi::CallbackInfo& info) {
  SessionRecord session = kSessionClass.unwrap_this(info);
  // One budget for the whole call: many items each just under it add up.
  JsValueBudget budget{std::string(kInvalidArg)};
  auto items = read_array(info[0], [&budget](const Napi::Value& v) { return js_to_json_within(v, budget); });
  // These are still bare handles, valid only until this call returns; the loop below wraps each in
  // a CallbackHandle before that happens.
  auto stage_functions = read_array(info[1], [](const Napi::Value& v) { return v; });
  // Only an absent argument gets the default. An explicit 0 is a value, so it reaches the stages
  // as 0 and does not become 30000.
  const std::uint32_t timeout_ms = read_optional_argument(info[2], read_u32).value_or(kDefaultStageTimeoutMs);
  auto stages = std::make_shared<std::vector<std::shared_ptr<const orchestration::PipelineStage>>>();
  stages->reserve(stage_functions.size());
  for (const Napi::Value& f : stage_functions) {
    // One stage object per array element, pushed in the host's order. Listing the same function
    // twice gives two stages with a handle each, and all share the one timeout.
    auto stage = std::make_shared<const NodePipelineStage>(CallbackHandle::create(info.Env(), f), timeout_ms);
    stages->push_back(NodePipelineStage::as_pipeline_stage(std::move(stage)));
  }
  return spawned_method_promise(
      info, pipeline_body(std::move(session), std::move(items), std::move(stages)),
      [](Napi::Env env, PipelineEntries entries) { return optional_step_outcomes_to_js(env, entries); });
}

// The outcomes, with the budget's snapshot when the steps ran under one.
struct ParallelOutcome {
  std::vector<StepOutcome> outcomes;
  std::optional<orchestration::BudgetSnapshot> budget;
};

// The shape of the result depends on how the call was made. parallel(steps) gives the outcomes
// themselves, whereas parallel(steps, 5000) gives an object with outcomes and budget. Host code
// relies on this difference, so an unbudgeted call must keep leaving the snapshot empty.
Napi::Value parallel_outcome_to_js(Napi::Env env, ParallelOutcome result) {
  auto outcomes = step_outcomes_to_js(env, result.outcomes);
  if (!result.budget) return outcomes;
  auto out = Napi::Object::New(env);
  out.Set("outcomes", outcomes);
  out.Set("budget", workflow_budget_to_js(env, *result.budget));
  return out;
}

async::Awaitable<ParallelOutcome> parallel_body(SessionRecord session, std::vector<AgentStepSpec> steps,
                                                std::optional<std::int64_t> token_budget) {
  // Tests whether a budget was given, not its value: a budget of 0 still takes the path through
  // the workflow below and comes back with a snapshot.
  if (!token_budget) {
    co_return ParallelOutcome{co_await orchestration::execute_steps_parallel(
                                  agent_api::agent_executor(*session), std::move(steps), std::nullopt),
                              std::nullopt};
  }
  const auto limit = numeric::non_negative(*token_budget);
  // The workflow lives in the coroutine's frame across the wait, so the same object that ran the
  // steps can be asked for its budget afterwards.
  const orchestration::Workflow workflow = agent_api::workflow_with_token_budget(*session, limit);
  auto outcomes = co_await workflow.parallel(std::move(steps));
  // The snapshot is read only after the steps have been awaited; taken before the wait, it could
  // not include what they spent.
  co_return ParallelOutcome{std::move(outcomes), workflow.budget_snapshot()};
}

// Reads the steps and then the optional budget here, on the JavaScript thread; parallel_body sees
// native values only.
Napi::Value session_parallel(const Napi::CallbackInfo& info) {
  SessionRecord session = kSessionClass.unwrap_this(info);
  auto steps = read_agent_step_specs(info[0]);
  auto token_budget = read_optional_argument(info[1], read_i64);
  return spawned_method_promise(info, parallel_body(std::move(session), std::move(steps), token_budget),
                                parallel_outcome_to_js);
}

async::Awaitable<std::vector<StepOutcome>> parallel_resumable_body(SessionRecord session,
                                                                   std::vector<AgentStepSpec> steps,
                                                                   std::string workflow_id) {
  // Checked before an executor is made or a step starts. Being inside the coroutine, the exception
  // travels with the awaited result instead of being thrown straight out of
  // session_parallel_resumable.
  if (!session->session_store) {
    throw JsException(std::string(kGenericFailure),
                      "parallelResumable requires a sessionStore on the session");
  }
  co_return co_await orchestration::execute_steps_parallel_resumable(agent_api::agent_executor(*session),
                                                                     std::move(steps), std::move(workflow_id),
                                                                     session->session_store, std::nullopt);
}

// Unlike the budget of parallel, the second argument is not read as optional: the workflow id is
// needed to tie the steps to their checkpoint. The outcomes are returned bare, with no budget
// beside them.
Napi::Value session_parallel_resumable(const Napi::CallbackInfo& info) {
  SessionRecord session = kSessionClass.unwrap_this(info);
  auto steps = read_agent_step_specs(info[0]);
  std::string workflow_id = read_string(info[1]);
  return spawned_method_promise(
      info, parallel_resumable_body(std::move(session), std::move(steps), std::move(workflow_id)),
      [](Napi::Env env, std::vector<StepOutcome> outcomes) { return step_outcomes_to_js(env, outcomes); });
}

}  // namespace

// Appends to the shared descriptor list and leaves earlier entries alone. The quoted names are
// what the host calls, so changing one breaks its callers.
void session_workflows_group(std::vector<napi_property_descriptor>& p) {
  p.push_back(method_property("parallel", js_method<session_parallel>));
  p.push_back(method_property("parallelResumable", js_method<session_parallel_resumable>));
  p.push_back(method_property("pipeline", js_method<session_pipeline>));
}

}  // namespace nyx::node
