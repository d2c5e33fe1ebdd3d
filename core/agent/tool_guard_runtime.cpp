/*
 * Decides whether a model's call may run, and answers it in the tool's place when it may not. The
 * duplicate check comes first, then the malformed-argument check; either one sends the refusal
 * through the same helper, and a repeated offence then stops the run by throwing. The counters
 * live in the shared loop state, so the guards work across calls: refusals raise them and a call
 * that passes both checks clears them. Calls must therefore be guarded one after another, in the
 * order the model made them.
 */
#include "core/agent/tool_guard_runtime.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/error.hpp"
#include "base/log.hpp"
#include "core/agent/agent_config.hpp"
#include "core/agent/execution_state.hpp"
#include "core/agent/tool_result_message.hpp"
#include "core/events/run_event_send.hpp"

namespace nyx::agent {

namespace {

constexpr std::string_view kToolGuardLogTarget = "nyx_code_core::agent::tool_guard_runtime";

// The text a call carries when the model's argument text was not JSON.
const std::string* parse_error_of(const json::Value& arguments) {
  // Arguments that are not an object, or whose member is not a string, count as well formed. The
  // pointer returned refers into the arguments and is valid only as long as they are.
  if (!arguments.is_object()) return nullptr;
  const auto member = arguments.find("__parse_error");
  if (member == arguments.end() || !member->is_string()) return nullptr;
  return &member->get_ref<const std::string&>();
}

// Answers a refused call: tool_end, the failed result in the history, the
// trajectory's result record.
async::Awaitable<void> answer_refused(std::shared_ptr<ExecutionLoopState> state,
                                      std::shared_ptr<const llm::ToolCall> call, std::string text,
                                      std::optional<json::Value> metadata, std::string error_kind,
                                      rl_trajectory::RlTrajectoryRecorder trajectory,
                                      std::optional<std::string> session_id,
                                      std::optional<events::AgentEventSender> event_tx) {
  if (event_tx) {
    // The metadata goes to the event alone, so it can be moved; the text is copied because the
    // trajectory and the history still need it.
    events::ToolEnd end{call->id, call->name, call->arguments, text, 1, std::move(metadata), std::nullopt};
    co_await events::send_run_event(std::move(event_tx), events::AgentEvent(std::move(end)));
  }
  trajectory.record_tool_result(session_id.value_or(""), state->turn, call->id, call->name, text, 1, 0,
                                std::nullopt, std::move(error_kind));
  push_tool_result_message(*state, call->id, std::move(text), true, {});
}

// Does not return normally. The text is copied into the event first because the exception takes
// the original, and the event is sent before the throw so listeners learn why the run ended.
async::Awaitable<void> stop_run(std::string text, std::optional<events::AgentEventSender> event_tx,
                                async::CancellationToken cancel) {
  events::AgentEvent error{events::Error{text}};
  co_await events::send_run_event(std::move(event_tx), std::move(error), std::move(cancel));
  throw nyx::Error(std::move(text));
}

}  // namespace

ToolGuardSettings ToolGuardSettings::of(const AgentConfig& config) {
  return {config.max_parse_retries, config.duplicate_tool_call_threshold};
}

async::Awaitable<ToolGuardOutcome> handle_tool_preflight_guard(
    std::shared_ptr<ExecutionLoopState> state, std::shared_ptr<const llm::ToolCall> call,
    ToolGuardSettings settings, rl_trajectory::RlTrajectoryRecorder trajectory,
    std::optional<std::string> session_id, std::optional<events::AgentEventSender> event_tx,
    async::CancellationToken cancel) {
  const std::uint32_t threshold = settings.duplicate_tool_call_threshold;
  // Checked before the arguments are looked at, so a malformed call that repeats executed ones is
  // refused as a duplicate and leaves the parse-error count alone.
  if (auto duplicate = state->duplicate_tool_call(call->name, call->arguments, threshold)) {
    auto [count, text] = std::move(*duplicate);
    // Counts refusals of this same call since the last reset. With a threshold of 3, the fourth
    // identical call gives 1 and is only answered; the fifth gives 2 and ends the run.
    const std::uint32_t guarded = state->record_duplicate_guard(call->name, call->arguments);
    NYX_LOG(Warn, kToolGuardLogTarget, "Duplicate tool call threshold exceeded", {"tool_name", call->name},
            {"duplicate_count", count}, {"threshold", threshold});
    json::Value metadata{
        {"duplicate_count", count}, {"guard", "duplicate_tool_call"}, {"threshold", threshold}};
    auto answering = answer_refused(state, call, std::move(text), std::move(metadata), "duplicate_tool_call",
                                    trajectory, session_id, event_tx);
    // The refusal is recorded before the run may stop, so even the last call has a result in the
    // history.
    co_await std::move(answering);
    if (guarded >= 2) {
      std::string stop = fmt::format(
          "Agent made the same blocked duplicate tool call twice without changing approach; stopping after "
          "{} "
          "tool call attempts",
          state->tool_calls_count);
      NYX_LOG(Error, kToolGuardLogTarget, "Agent failed to converge after duplicate guard feedback",
              {"tool_name", call->name}, {"guarded_count", guarded});
      auto stopping = stop_run(std::move(stop), event_tx, cancel);
      co_await std::move(stopping);
    }
    co_return ToolGuardOutcome::Answered;
  }

  if (const std::string* parse_error = parse_error_of(call->arguments)) {
    // With max_parse_retries at 2, the first two malformed calls in a row only get feedback; the
    // third also fills give_up.
    ParseErrorRecord record = state->record_parse_error(*parse_error, settings.max_parse_retries);
    NYX_LOG(Warn, kToolGuardLogTarget, "Malformed tool arguments from LLM", {"tool", call->name},
            {"parse_error_count", record.count}, {"max_parse_retries", settings.max_parse_retries});
    auto answering = answer_refused(state, call, std::move(record.feedback), std::nullopt, "parse_error",
                                    trajectory, session_id, event_tx);
    co_await std::move(answering);
    if (record.give_up) {
      NYX_LOG(Error, kToolGuardLogTarget, *record.give_up);
      auto stopping = stop_run(std::move(*record.give_up), event_tx, cancel);
      co_await std::move(stopping);
    }
    co_return ToolGuardOutcome::Answered;
  }

  // Reached only when both checks pass. The recent signatures stay, so a call repeated too often
  // is refused again after this, but its refusals count from 1.
  state->convergence.parse_error_count = 0;
  state->reset_duplicate_guards();
  co_return ToolGuardOutcome::Passed;
}

}  // namespace nyx::agent
