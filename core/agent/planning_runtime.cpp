/*
 * Runs a request through planning: a hook may change it, a goal and a plan are obtained, the plan
 * is executed or the prompt handed to the main loop, and the goal is checked at the end. The model
 * steps share one pattern: a failed call or unreadable reply is kept as an exception_ptr, rethrown
 * when planning_control_error says the run must stop, and otherwise logged and replaced by a local
 * fallback. Session id, event sender and cancellation token are passed by value through these
 * steps, so the coroutines hold their own copies while suspended.
 */
#include "core/agent/planning_runtime.hpp"

#include <chrono>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/text/trim.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/budget_exhausted.hpp"
#include "core/agent/operation_cancelled.hpp"
#include "core/agent/plan_execution.hpp"
#include "core/agent/planning_prompts.hpp"
#include "core/events/run_event_send.hpp"
#include "core/llm/structured/generate.hpp"
#include "core/planning/plan_refusal.hpp"
#include "core/retry/non_retryable.hpp"

namespace nyx::agent {
namespace {

constexpr std::string_view kPlanningLogTarget = "nyx_code_core::agent::planning_runtime";

async::Awaitable<void> send_planned_run_event(std::optional<events::AgentEventSender> tx,
                                              events::AgentEvent event) {
  auto sending = send_run_event(std::move(tx), std::move(event));
  co_await std::move(sending);
}

// One plain model call with a fixed system text and no tools: its text, or
// the failure as an exception_ptr (under `context` for the call itself).
struct PlanningTextCall {
  // Just one of the two is set once complete_planning_call returns, so a reader may dereference
  // `text` when `error` is null.
  std::optional<std::string> text;
  std::exception_ptr error;
};
// `system` and `context` are views whose text is not copied into the coroutine frame, so what they
// point to must outlive the awaited call; the callers pass namespace constants and string
// literals.
async::Awaitable<PlanningTextCall> complete_planning_call(std::shared_ptr<const AgentLoop> loop,
                                                          std::string request, std::string_view system,
                                                          std::string_view context,
                                                          std::optional<std::string> session_id,
                                                          std::optional<events::AgentEventSender> event_tx,
                                                          async::CancellationToken cancel) {
  PlanningTextCall out;
  try {
    auto client = loop->scoped_llm_client_for_parts(session_id, event_tx, cancel);
    std::vector<llm::Message> messages{llm::Message::user(std::move(request))};
    auto calling = client->complete(messages, std::string(system), {});
    llm::LlmResponse response = co_await std::move(calling);
    out.text = response.text();
  } catch (const std::exception& e) {
    // Wrapping keeps the cause beneath the context: the thrown message reads as context, colon,
    // cause, while outermost_message gives the context alone. planning_control_error can still
    // find the cause through the wrapper.
    out.error = std::make_exception_ptr(Error(std::string(context), e));
  }
  co_return out;
}

void warn_planning_fallback(std::string_view what, const std::exception_ptr& error) {
  const std::string message = fmt::format("{}: {}", what, outermost_message(error));
  log::emit(log::Level::Warn, kPlanningLogTarget, message, {});
}

// The reply read by `parse`; a failure of the call or of the reading is
// thrown when it is a control error, else logged and replaced by
// `fallback(error)`.
template <class Parse, class Fallback>
auto read_planning_reply(PlanningTextCall call, const async::CancellationToken& cancel,
                         std::string_view warning, Parse parse, Fallback fallback) {
  // The return type is deduced, so `parse` and `fallback` must return the same type.
  std::exception_ptr error = call.error;
  if (!error) {
    try {
      return parse(*call.text);
    } catch (const std::exception&) {
      error = std::current_exception();
    }
  }
  // Holds for unreadable replies as well as failed calls: if the run was cancelled meanwhile, a
  // malformed reply ends it instead of leading to a fallback.
  if (planning_control_error(error, cancel)) std::rethrow_exception(error);
  warn_planning_fallback(warning, error);
  return fallback(error);
}

// {"built", "tested"} gives "built; tested"; an empty list gives an empty string.
std::string join_goal_criteria(const std::vector<std::string>& criteria) {
  std::string out;
  for (std::size_t i = 0; i < criteria.size(); ++i) {
    if (i > 0) out += "; ";
    out += criteria[i];
  }
  return out;
}

}  // namespace

// The token is checked first and the error is not looked at then: a plain timeout counts as a
// control error in a cancelled run and as a reason for a fallback in a live one.
bool planning_control_error(const std::exception_ptr& error, const async::CancellationToken& cancel) {
  if (cancel.is_cancelled()) return true;
  if (retry::non_retryable_llm_error_message(error)) return true;
  return is_budget_exhausted(error);
}

planning::ExecutionPlan preserve_plan_goal_context(planning::ExecutionPlan plan, std::string_view request) {
  const std::string_view r = text::trim(request);
  const std::string_view g = text::trim(plan.goal);
  // The search is exact and case-sensitive: request "fix bug" is found in "Please fix bug now" but
  // not in "Fix Bug", which gets the context added. A blank request has nothing to add and leaves
  // the goal untouched.
  if (r.empty() || g.find(r) != std::string_view::npos) return plan;
  // `g` is a view into plan.goal; fmt::format builds the new string completely before the
  // assignment replaces the old one.
  plan.goal = fmt::format("Original user request and planning context:\n{}\n\nPlanner goal:\n{}", r, g);
  return plan;
}

async::Awaitable<void> emit_task_updated(std::optional<events::AgentEventSender> event_tx,
                                         std::string session_id, planning::ExecutionPlan plan) {
  if (!event_tx) co_return;
  auto sending = send_planned_run_event(
      std::move(event_tx),
      events::AgentEvent(events::TaskUpdated{std::move(session_id), std::move(plan.steps)}));
  co_await std::move(sending);
}

async::Awaitable<planning::AgentGoal> extract_goal_scoped(std::shared_ptr<const AgentLoop> loop,
                                                          std::string request,
                                                          std::optional<std::string> session_id,
                                                          std::optional<events::AgentEventSender> event_tx,
                                                          async::CancellationToken cancel) {
  // `request` is copied here and not moved because the fallback below needs it after the call.
  auto calling =
      complete_planning_call(loop, request, kGoalExtractionSystemText,
                             "LLM call failed during goal extraction", session_id, event_tx, cancel);
  PlanningTextCall call = co_await std::move(calling);
  co_return read_planning_reply(
      std::move(call), cancel, "LLM goal extraction failed, using fallback",
      [](const std::string& text) { return planning::llm_planner::parse_goal_response(text); },
      [&](const std::exception_ptr&) { return planning::llm_planner::fallback_goal(request); });
}

async::Awaitable<planning::ExecutionPlan> plan_scoped(std::shared_ptr<const AgentLoop> loop,
                                                      std::string request,
                                                      std::optional<std::string> session_id,
                                                      std::optional<events::AgentEventSender> event_tx,
                                                      async::CancellationToken cancel) {
  auto calling = complete_planning_call(loop, request, kPlanCreationSystemText,
                                        "LLM call failed during plan creation", session_id, event_tx, cancel);
  PlanningTextCall call = co_await std::move(calling);
  co_return read_planning_reply(
      std::move(call), cancel, "LLM plan creation failed, using fallback",
      [](const std::string& text) { return planning::llm_planner::parse_plan_response(text); },
      [&](const std::exception_ptr& error) {
        // A plan the model gave that cannot be kept: no steps sends the
        // request to the main loop, where the stand-in plan's one wave would
        // answer with the reply before it.
        if (find_cause<planning::PlanRefused>(error) != nullptr) {
          // A plan without steps is refused by plan_run_refusal, which is what makes
          // execute_with_planning take the main loop. A reply with a repeated step id, for
          // example, ends up here, whereas an ordinary failed call goes on to fallback_plan.
          return planning::ExecutionPlan::create(request, planning::Complexity::Medium);
        }
        return planning::llm_planner::fallback_plan(request);
      });
}

async::Awaitable<planning::AchievementResponse> check_goal_achievement_scoped(
    std::shared_ptr<const AgentLoop> loop, planning::AgentGoal goal, std::string current_state,
    std::optional<std::string> session_id, std::optional<events::AgentEventSender> event_tx,
    async::CancellationToken cancel) {
  llm::structured::StructuredRequest request;
  request.prompt = fmt::format("Goal: {}\nSuccess Criteria: {}\nCurrent State: {}", goal.description,
                               join_goal_criteria(goal.success_criteria), current_state);
  request.system = std::string(kAchievementSystemText);
  request.schema = planning::llm_planner::achievement_schema();
  request.schema_name = "goal_achievement";
  request.schema_description = "Strict, evidence-backed evaluation of whether every goal criterion is met";
  request.mode = llm::structured::StructuredMode::Auto;
  // One try and two repairs: three unusable replies in a row end in the local fallback.
  request.max_repair_attempts = 2;

  std::exception_ptr error;
  std::optional<json::Value> value;
  try {
    auto client = loop->scoped_llm_client_for_parts(session_id, event_tx, cancel);
    auto generating = llm::structured::generate_blocking(std::move(client), std::move(request));
    value = (co_await std::move(generating)).value;
  } catch (const std::exception& e) {
    error = std::make_exception_ptr(Error("LLM achievement structured generation failed", e));
  }
  if (value) {
    try {
      co_return planning::llm_planner::achievement_from_value(*value);
    } catch (const std::exception&) {
      error = std::current_exception();
    }
  }
  // Reached only with `error` set, because a value that could be read has already been returned.
  if (planning_control_error(error, cancel)) std::rethrow_exception(error);
  warn_planning_fallback("LLM achievement check failed, using fallback", error);
  co_return planning::llm_planner::fallback_check_achievement(goal, current_state);
}

async::Awaitable<AgentResult> execute_with_planning(std::shared_ptr<const AgentLoop> loop,
                                                    std::vector<llm::Message> history, std::string prompt,
                                                    async::CancellationToken cancel,
                                                    std::optional<std::string> session_id,
                                                    std::optional<events::AgentEventSender> event_tx,
                                                    std::optional<planning::PreAnalysis> pre_analysis) {
  // Checked before the hook so that a cancelled run does not fire it, and again after it because
  // the token may be cancelled while the hook is awaited.
  if (cancel.is_cancelled()) throw operation_cancelled_by_user();
  std::string planning_prompt = prompt;
  if (loop->config.hook_engine) {
    auto firing = loop->fire_pre_planning(session_id, prompt);
    auto outcome = co_await std::move(firing);
    // A refusal leaves before planning_start and without the post-planning hook, so a refused run
    // makes no model call.
    if (auto* refused = std::get_if<PlanningHookError>(&outcome)) throw Error(refused->message);
    planning_prompt = std::move(std::get<std::string>(outcome));
  }
  if (cancel.is_cancelled()) throw operation_cancelled_by_user();
  // The comparison is by text, so a hook that returns the request unchanged keeps the pre-analysis
  // and saves the planning calls.
  if (planning_prompt != prompt) pre_analysis.reset();  // it classified another request

  auto started = send_planned_run_event(event_tx, events::AgentEvent(events::PlanningStart{planning_prompt}));
  co_await std::move(started);

  const bool tracking = loop->config.goal_tracking;
  std::optional<planning::AgentGoal> goal;
  std::optional<planning::ExecutionPlan> plan;
  std::exception_ptr planning_error;
  if (pre_analysis) {
    // Set even with goal tracking off; the uses below therefore test `tracking` as well.
    goal = pre_analysis->goal;
    plan = preserve_plan_goal_context(pre_analysis->execution_plan, planning_prompt);
  } else {
    try {
      if (tracking) {
        auto extracting = extract_goal_scoped(loop, planning_prompt, session_id, event_tx, cancel);
        goal = co_await std::move(extracting);
      }
      auto planning = plan_scoped(loop, planning_prompt, session_id, event_tx, cancel);
      plan = co_await std::move(planning);
    } catch (const std::exception&) {
      // The error is kept rather than handled here: co_await is not allowed in a catch handler,
      // and the post-planning hook has to be awaited before the error leaves.
      planning_error = std::current_exception();
    }
  }
  {
    std::optional<std::string> error_text;
    if (planning_error) error_text = outermost_message(planning_error);
    // Fires for success and failure alike; after a failure it gets no plan but the outermost
    // message, for example "LLM call failed during plan creation".
    auto post = loop->fire_post_planning(session_id.value_or(""), planning_prompt,
                                         planning_error ? std::optional<planning::ExecutionPlan>() : plan,
                                         std::move(error_text));
    co_await std::move(post);
  }
  if (planning_error) std::rethrow_exception(planning_error);

  if (tracking && goal) {
    auto extracted = send_planned_run_event(event_tx, events::AgentEvent(events::GoalExtracted{*goal}));
    co_await std::move(extracted);
  }
  const std::uint64_t estimated = plan->steps.size();
  // The event gets a copy because the plan itself is moved into execute_plan later.
  auto ended = send_planned_run_event(event_tx, events::AgentEvent(events::PlanningEnd{*plan, estimated}));
  co_await std::move(ended);

  // Started after planning: the duration in goal_achieved covers the execution and the achievement
  // check, not the goal and plan calls.
  const auto began = std::chrono::steady_clock::now();
  AgentResult result;
  // Covers plans from the model and from the pre-analysis, for example one with no steps, an
  // unknown dependency, a cycle or a step that depends on itself.
  if (auto refusal = planning::plan_run_refusal(*plan)) {
    // Executing it would stop short and answer with the reply before it, as
    // if the request were done.
    NYX_LOG(Warn, kPlanningLogTarget, "Plan cannot be executed; running the prompt in the main loop",
            {"reason", *refusal});
    // Uses the request as the hook left it. The goal is kept, so with goal tracking on a run
    // through the main loop is still checked below.
    auto looping = loop->execute_loop(std::move(history), planning_prompt, session_id, event_tx, cancel,
                                      std::nullopt, false);
    result = co_await std::move(looping);
  } else {
    auto executing = execute_plan(loop, std::move(history), std::move(*plan), session_id, event_tx, cancel);
    result = co_await std::move(executing);
  }

  if (tracking && goal) {
    std::string state = result.verification_reports.empty()
                            ? result.text
                            : fmt::format("Assistant result:\n{}\n\nStructured verification evidence:\n{}",
                                          result.text, result.verification_summary_text());
    auto checking =
        check_goal_achievement_scoped(loop, *goal, std::move(state), session_id, event_tx, cancel);
    const planning::AchievementResponse achievement = co_await std::move(checking);
    // An unmet goal changes only the events: no goal_achieved is sent, nothing is run again and
    // the caller gets the same result.
    if (achievement.achieved) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
              .count();
      auto achieved = send_planned_run_event(
          event_tx, events::AgentEvent(events::GoalAchieved{goal->description, result.messages.size(),
                                                            static_cast<std::int64_t>(elapsed)}));
      co_await std::move(achieved);
    }
  }
  // Closes both branches, whether or not the goal was met; an exception thrown above skips it.
  auto end = send_planned_run_event(
      event_tx, events::AgentEvent(
                    events::End{result.text, result.usage, result.verification_summary(), std::nullopt}));
  co_await std::move(end);
  co_return result;
}

}  // namespace nyx::agent
