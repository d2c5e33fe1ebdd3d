/*
 * Takes a prompt through a whole agent run. Unless planning is disabled, a model call first
 * analyses the prompt; its answer, or a local classifier, sets the style, and the planning mode
 * decides between a planned run and the plain loop. The plain loop may be preceded by one
 * delegation whose findings are appended to the prompt. Both routes meet again to adjust the call
 * count, record the end of the run and fire a hook. execute_with_session is the way in for callers
 * without an invocation: it builds one and hands over to execute_with_invocation.
 */
#include "core/agent/execution_mode.hpp"

#include <cmath>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/ids/uuid.hpp"
#include "base/json/writer.hpp"
#include "base/log.hpp"
#include "base/text/trim.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/auto_delegation.hpp"
#include "core/agent/delegated_plan_tool.hpp"
#include "core/agent/invocation_context.hpp"
#include "core/agent/operation_cancelled.hpp"
#include "core/agent/planning_prompts.hpp"
#include "core/agent/planning_runtime.hpp"
#include "core/events/run_event_send.hpp"
#include "core/llm/structured/generate.hpp"
#include "core/retry/non_retryable.hpp"

namespace nyx::agent {
namespace {

constexpr std::string_view kEntryLogTarget = "nyx_code_core::agent::execution_mode";

// At most one field is set. With both empty the analysis failed in a way the run can survive, and
// the caller falls back to local classification.
struct RunPreAnalysisOutcome {
  std::optional<planning::PreAnalysis> analysis;
  std::exception_ptr control_error;  // set when the run must end here
};

// The limit of five steps is only asked for in the text; nothing here cuts a longer plan.
llm::structured::StructuredRequest build_pre_analysis_request(std::string_view prompt) {
  llm::structured::StructuredRequest request;
  request.prompt = fmt::format(
      "Analyze this user request and return a compact pre-analysis object. Use at most 5 execution steps.\n\n"
      "User request:\n{}",
      prompt);
  request.system = std::string(kPreAnalysisSystemText);
  request.schema = planning::llm_planner::pre_analysis_schema();
  request.schema_name = "pre_analysis";
  request.schema_description = "Intent, goal, plan, and optimized input for an agent turn";
  request.mode = llm::structured::StructuredMode::Auto;
  request.max_repair_attempts = 2;
  return request;
}

// Works in two stages, generating a JSON value and then parsing it, and keeps the failure of
// either in `error`. What becomes of the failure is decided once, after both.
async::Awaitable<RunPreAnalysisOutcome> run_pre_analysis(std::shared_ptr<const AgentLoop> loop,
                                                         std::string prompt,
                                                         std::optional<std::string> session_id,
                                                         std::optional<events::AgentEventSender> event_tx,
                                                         async::CancellationToken cancel) {
  RunPreAnalysisOutcome outcome;
  std::exception_ptr error;
  std::optional<json::Value> value;
  try {
    // Created inside the try, so a failure to build the client is handled like a failed
    // generation.
    auto client = loop->scoped_llm_client_for_parts(session_id, event_tx, cancel);
    auto generating =
        llm::structured::generate_blocking(std::move(client), build_pre_analysis_request(prompt));
    value = (co_await std::move(generating)).value;
  } catch (const std::exception& e) {
    error = std::make_exception_ptr(Error("LLM pre-analysis structured generation failed", e));
  }
  // Skipped when generation failed, which leaves the first error in place. The separate try gives
  // parse failures their own message.
  if (value) {
    try {
      outcome.analysis = planning::llm_planner::pre_analysis_from_value(*value, prompt);
    } catch (const std::exception& e) {
      error = std::make_exception_ptr(Error("Failed to parse pre-analysis JSON from LLM response", e));
    }
  }
  if (outcome.analysis) {
    NYX_LOG(Debug, kEntryLogTarget, "Pre-analysis completed",
            {"intent", prompts::style_debug_name(outcome.analysis->intent)},
            {"requires_planning", outcome.analysis->requires_planning},
            {"plan_steps", static_cast<std::uint64_t>(outcome.analysis->execution_plan.steps.size())});
  } else if (planning_control_error(error, cancel)) {
    // Handed back instead of thrown, so the caller can send an error event before it ends the run.
    outcome.control_error = error;
  } else {
    // The run goes on from here; the returned outcome has both fields empty.
    NYX_LOG(Warn, kEntryLogTarget, "Pre-analysis failed; using local style fallback",
            {"error", outermost_message(error)});
  }
  co_return outcome;
}

// The compact report of the hand-over, keys in byte order.
std::string auto_delegation_report(const NormalizedToolResult& result, const AutoDelegationPlan& plan,
                                   std::string_view tool) {
  try {
    json::Value tasks = json::Value::array();
    for (const auto& task : plan.tasks) {
      // JSON has no NaN or infinity, so such a score is written as null, while 0.5 stays 0.5.
      const double confidence = static_cast<double>(task.score);
      tasks.push_back(
          {{"agent", task.agent},
           {"confidence", std::isfinite(confidence) ? json::Value(confidence) : json::Value(nullptr)},
           {"description", task.description}});
    }
    // A failed delegation is reported too, with "failed" true, and missing metadata becomes null.
    json::Value report{
        {"failed", result.is_error},        {"metadata", result.metadata.value_or(json::Value(nullptr))},
        {"output", result.output},          {"reason", plan.reason},
        {"tasks", std::move(tasks)},        {"tool", tool},
        {"type", "auto_delegation_results"}};
    return json::to_string(report);
  } catch (const std::exception&) {
    return {};  // an unwritable report leaves the prompt without findings
  }
}

// `calls` counts tool calls, not tasks: three tasks handed to "parallel_task" count as one.
struct AutoDelegationOutcome {
  std::string prompt;
  std::size_t calls = 0;
};

// Returns the prompt unchanged if it rules delegation out or no plan can be built. Otherwise it
// runs the plan as a single tool call and appends the report to the prompt.
async::Awaitable<AutoDelegationOutcome> maybe_apply_auto_delegation(
    std::shared_ptr<const AgentLoop> loop, std::string prompt, std::optional<std::string> session_id,
    std::optional<events::AgentEventSender> event_tx, async::CancellationToken cancel) {
  // The prompt moves into the outcome first, so both early returns hand it back untouched.
  AutoDelegationOutcome outcome{std::move(prompt), 0};
  if (!prompt_allows_auto_delegation(outcome.prompt)) co_return outcome;
  auto plan = build_auto_delegation_plan(*loop, outcome.prompt);
  if (!plan) co_return outcome;
  std::string tool = plan->tasks.size() == 1 ? "task" : "parallel_task";
  json::Value args;
  // One task is passed as the tool's own arguments; two become {"tasks": [first, second]} for the
  // parallel tool.
  if (plan->tasks.size() == 1) {
    args = task_to_args(plan->tasks.front());
  } else {
    json::Value tasks = json::Value::array();
    for (const auto& task : plan->tasks) tasks.push_back(task_to_args(task));
    args = json::Value{{"tasks", std::move(tasks)}};
  }
  auto calling = execute_delegated_plan_tool(loop, tool, std::move(args), std::move(session_id),
                                             std::move(event_tx), std::move(cancel));
  const NormalizedToolResult result = co_await std::move(calling);
  // The result is not checked for failure: the model sees a failed hand-over in the report and the
  // run continues.
  outcome.prompt = fmt::format(
      "{}\n\nAutomatic subagent context:\n{}\n\nUse the subagent findings as evidence, but make the final "
      "decision "
      "yourself.",
      outcome.prompt, auto_delegation_report(result, *plan, tool));
  outcome.calls = 1;
  co_return outcome;
}

// Logs and records the end of the run; the hook call is left to the caller.
void record_run_execution_end(const AgentLoop& loop, const std::string& session, const AgentResult* result,
                              const std::string& error_message) {
  // A null result marks a failed run, and only then is `error_message` used. Success records text,
  // usage and call count; failure leaves these absent and stores the message.
  if (result != nullptr) {
    NYX_LOG(Info, kEntryLogTarget, "nyx.agent.execute completed",
            {"nyx.agent.tool_calls_count", static_cast<std::uint64_t>(result->tool_calls_count)},
            {"nyx.llm.total_tokens", result->usage.total_tokens});
    loop.config.trajectory_recorder.record_execution_end(session, true, result->text, result->usage,
                                                         result->tool_calls_count, std::nullopt);
    return;
  }
  NYX_LOG(Warn, kEntryLogTarget, "nyx.agent.execute failed", {"error", error_message});
  loop.config.trajectory_recorder.record_execution_end(session, false, std::nullopt, std::nullopt,
                                                       std::nullopt, error_message);
}

}  // namespace

prompts::AgentStyle resolve_execution_style(std::string_view prompt,
                                            const std::optional<planning::PreAnalysis>& pre_analysis) {
  // The analysis outranks the local classifier, which is reached when planning is disabled or the
  // analysis failed softly.
  if (pre_analysis) return pre_analysis->intent;
  const auto [style, confidence] = prompts::detect_with_confidence(prompt);
  NYX_LOG(Debug, kEntryLogTarget, "Intent classified locally",
          {"intent.classification", prompts::style_debug_name(style)},
          {"intent.confidence", prompts::confidence_debug_name(confidence)},
          {"intent.source", "local_fallback"});
  return style;
}

// Makes sure the user's own words reach the model. With the request "fix the bug", the rewrite
// "Please fix the bug in the parser" contains it and is returned alone, while "repair the parser"
// does not, so both are returned under headings. If one side is blank, the other is returned
// trimmed.
std::string preserve_original_prompt_for_execution(std::string_view request, std::string_view optimized) {
  const std::string_view r = text::trim(request);
  const std::string_view o = text::trim(optimized);
  if (r.empty()) return std::string(o);
  if (o.empty() || o == r) return std::string(r);
  // The match is exact: a rewrite that differs only in letter case still gets both texts.
  if (o.find(r) != std::string_view::npos) return std::string(o);
  return fmt::format("Original user request:\n{}\n\nPlanner-optimized request:\n{}", r, o);
}

// The steps depend on each other: analysis gives style and prompt, the mode picks the route, and
// the count is adjusted before anything is recorded. Errors from the chosen route go through the
// record and the error hook; those thrown earlier leave directly.
async::Awaitable<AgentResult> execute_with_invocation(AgentLoop loop, std::vector<llm::Message> history,
                                                      std::string prompt, InvocationContext invocation) {
  // Shared, because the helper coroutines take part in owning the loop while they are suspended.
  auto bound = std::make_shared<const AgentLoop>(invocation.bind_agent_loop(loop));
  std::optional<std::string> session_id;
  if (!invocation.session_id.empty()) session_id = invocation.session_id;
  // A copy of the invocation's sender, which is later moved into whichever route runs.
  std::optional<events::AgentEventSender> event_tx = invocation.event_tx;
  const async::CancellationToken cancel = invocation.cancel_token;

  NYX_LOG(Info, kEntryLogTarget, "nyx.agent.execute started", {"nyx.run.id", invocation.invocation_id},
          {"nyx.session.id", session_id.value_or("none")},
          {"nyx.agent.max_turns", static_cast<std::uint64_t>(bound->config.max_tool_rounds)});

  const auto mode = bound->config.planning_mode;
  std::optional<planning::PreAnalysis> pre_analysis;
  if (mode != prompts::PlanningMode::Disabled) {
    auto analysing = run_pre_analysis(bound, prompt, session_id, event_tx, cancel);
    RunPreAnalysisOutcome outcome = co_await std::move(analysing);
    if (outcome.control_error) {
      // An event goes out only if the error yields a non-retryable message and there is a sender.
      // The error is rethrown either way.
      if (auto message = retry::non_retryable_llm_error_message(outcome.control_error); message && event_tx) {
        auto sending = send_run_event(event_tx, events::AgentEvent(events::Error{std::move(*message)}));
        co_await std::move(sending);
      }
      std::rethrow_exception(outcome.control_error);
    }
    pre_analysis = std::move(outcome.analysis);
  }

  // Needed in disabled mode as well, since the plain loop takes the style as an argument.
  const prompts::AgentStyle style = resolve_execution_style(prompt, pre_analysis);
  bool planning_required = false;
  switch (mode) {
    case prompts::PlanningMode::Enabled: planning_required = true; break;
    case prompts::PlanningMode::Disabled: planning_required = false; break;
    case prompts::PlanningMode::Auto:
      // A present analysis decides by its own flag, even against its style. Without one, only the
      // Plan style leads to planning.
      planning_required = pre_analysis ? pre_analysis->requires_planning : style == prompts::AgentStyle::Plan;
      break;
  }
  std::string working_prompt =
      pre_analysis ? preserve_original_prompt_for_execution(prompt, pre_analysis->optimized_input) : prompt;

  // Stops a run cancelled during the analysis before any delegation, planning or loop starts.
  if (cancel.is_cancelled()) throw operation_cancelled_by_user();

  std::size_t delegated_calls = 0;
  std::optional<AgentResult> result;
  std::exception_ptr error;
  // The exception is stored because co_await is not allowed inside a handler, and the error hook
  // below has to be awaited.
  try {
    if (!planning_required) {
      auto delegating =
          maybe_apply_auto_delegation(bound, std::move(working_prompt), session_id, event_tx, cancel);
      AutoDelegationOutcome delegated = co_await std::move(delegating);
      // Saved outside the try block so that it can be added once the loop has returned.
      delegated_calls = delegated.calls;
      auto looping = bound->execute_loop(std::move(history), std::move(delegated.prompt), session_id,
                                         std::move(event_tx), cancel, style, true);
      result = co_await std::move(looping);
    } else {
      // Only this route takes the analysis itself; the plain loop gets just the style and the
      // prompt drawn from it.
      auto planning = execute_with_planning(bound, std::move(history), std::move(working_prompt), cancel,
                                            session_id, std::move(event_tx), std::move(pre_analysis));
      result = co_await std::move(planning);
    }
  } catch (const std::exception&) {
    error = std::current_exception();
  }
  // A moved-from optional still counts as holding a value, and an exception may come before the
  // move, so this sender is dropped explicitly ahead of the hooks.
  event_tx.reset();
  // The loop does not know about the delegation before it: 3 calls in the loop and 1 delegation
  // give 4. Done here, the record, the hook and the returned result agree.
  if (result) result->tool_calls_count += delegated_calls;

  const std::string session = session_id.value_or("");
  if (result) {
    record_run_execution_end(*bound, session, &*result, {});
    // The hook gets the text and usage before the result is moved out to the caller.
    auto firing =
        bound->fire_post_response(session, result->text, result->tool_calls_count, result->usage, 0);
    co_await std::move(firing);
    co_return std::move(*result);
  }
  // Without a result `error` is set, since the try block ends in one or the other. The record and
  // the hook get the outermost message only.
  const std::string message = outermost_message(error);
  record_run_execution_end(*bound, session, nullptr, message);
  auto firing =
      bound->fire_on_error(session, message, hooks::ErrorType::Other, json::Value{{"phase", "execute"}});
  co_await std::move(firing);
  // The caller receives the original exception, with its type and nested causes intact.
  std::rethrow_exception(error);
}

async::Awaitable<AgentResult> execute_with_session(AgentLoop loop, std::vector<llm::Message> history,
                                                   std::string prompt, std::optional<std::string> session_id,
                                                   std::optional<events::AgentEventSender> event_tx,
                                                   std::optional<async::CancellationToken> cancel) {
  // Keeps the loop's own run id if it has one; otherwise a new UUID gives each call a distinct id.
  std::string id = loop.run_id ? *loop.run_id : "standalone-" + ids::uuid_v4();
  // Built before the loop is moved below, since it is made from that loop. If no token is passed,
  // a fresh one stands in, which the caller has no means to cancel.
  InvocationContext invocation =
      loop.invocation_context(std::move(id), std::move(session_id), std::move(event_tx),
                              cancel ? std::move(*cancel) : async::CancellationToken());
  auto running =
      execute_with_invocation(std::move(loop), std::move(history), std::move(prompt), std::move(invocation));
  co_return co_await std::move(running);
}

}  // namespace nyx::agent
