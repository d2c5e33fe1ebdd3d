// One model turn of a run: admission, tool offer, compaction checks, the
// model call with retries and stream restarts, usage and events.
#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "async/select.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/auto_compaction.hpp"
#include "core/agent/budget_exhausted.hpp"
#include "core/agent/execution_state.hpp"
#include "core/agent/incomplete_llm_stream.hpp"
#include "core/agent/operation_cancelled.hpp"
#include "core/agent/stream_interruption_retry_delay.hpp"
#include "core/events/run_event_send.hpp"
#include "core/hooks/hook_event.hpp"
#include "core/llm/token_estimation.hpp"
#include "core/retry/non_retryable.hpp"
#include "core/telemetry/record_llm_usage.hpp"
#include "core/tools/selector.hpp"

namespace nyx::agent {
namespace {

constexpr std::string_view kTurnLogTarget = "nyx_code_core::agent::llm_turn";
// Counted apart from the circuit breaker's threshold. With 10 restarts a turn can make 11 attempts
// on broken streams, and the last one's message reads "after 10 retries (11 attempts)".
constexpr std::uint32_t kMaxStreamRestarts = 10;
// Multiplied by the attempt just failed: 100 ms after the first, 200 ms after the second.
constexpr std::chrono::milliseconds kRetryStep{100};

// An aborted task is being torn down, so its error is passed on as it is, with no retry, context
// or event.
bool task_aborted(const std::exception_ptr& e) { return async::is_operation_aborted(e); }

// A clock that stood still or went back gives 0; cast to unsigned, a negative span would become a
// huge number. Fractions are cut off, so 1.9 ms counts as 1.
std::uint64_t elapsed_ms_since(const std::shared_ptr<async::Clock>& clock, async::Clock::TimePoint start) {
  const auto d = clock->now() - start;
  return d.count() <= 0
             ? 0
             : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Also used for a stream restart, which announces the same turn number a second time.
boost::asio::awaitable<void> turn_start(std::optional<events::AgentEventSender> tx, std::uint64_t turn,
                                        std::uint64_t max_turns) {
  co_await events::send_run_event(std::move(tx), events::AgentEvent(events::TurnStart{turn}));
  NYX_LOG(Info, kTurnLogTarget, "Agent turn started", {"turn", turn}, {"max_turns", max_turns});
}

// Waits `delay`, the token looked at first on every wake-up.
boost::asio::awaitable<void> wait_unless_cancelled(std::shared_ptr<async::Clock> clock,
                                                   async::Clock::Duration delay,
                                                   async::CancellationToken cancel) {
  auto raced = co_await async::select_biased(cancel, clock->sleep(delay));
  if (raced.index() == 0) throw operation_cancelled_by_user();
}

// The tools offered to the model for the recent `messages`, minus those the permission
// checker hides.
std::vector<llm::ToolDefinition> offered_tools(const AgentConfig& config,
                                               const std::vector<llm::Message>& messages,
                                               bool finalization_turn) {
  std::vector<llm::ToolDefinition> offered;
  // Without tools the model cannot ask for another round, so the run can close with its answer.
  if (finalization_turn) return offered;
  for (auto& t : tools::select_tools_for_messages(config.tools, messages)) {
    // With no checker configured, whatever the selection returns is offered.
    if (!config.permission_checker || config.permission_checker->expose_to_model(t.name)) {
      offered.push_back(std::move(t));
    }
  }
  return offered;
}

// `messages` is lent: the caller keeps it alive and unchanged until this ends.
boost::asio::awaitable<llm::LlmResponse> call_non_streaming_llm(std::shared_ptr<llm::LlmClient> client,
                                                                const std::vector<llm::Message>& messages,
                                                                std::optional<std::string> system_prompt,
                                                                std::vector<llm::ToolDefinition> tools,
                                                                async::CancellationToken cancel) {
  // Creates the call without running it; it starts inside the race, where the token can end it.
  auto call = client->complete(messages, std::move(system_prompt), std::move(tools));
  auto raced = co_await async::select_biased(cancel, std::move(call));
  if (raced.index() == 0) throw operation_cancelled_by_user();
  co_return std::move(std::get<1>(raced));
}

// Forwards stream items as run events until the final response.
boost::asio::awaitable<llm::LlmResponse> receive_stream(llm::StreamReceiver rx,
                                                        std::optional<events::AgentEventSender> tx,
                                                        async::CancellationToken cancel) {
  for (;;) {
    // On a tie between token and item either may win here, unlike the biased races elsewhere, so
    // an item that is ready may still be forwarded after the cancellation.
    auto next = co_await rx.recv(cancel, async::mpsc::Ties::Random);
    if (next.index() == 0) {
      NYX_LOG(Info, kTurnLogTarget, "🛑 LLM streaming cancelled by CancellationToken");
      throw operation_cancelled_by_user();
    }
    std::optional<llm::StreamEvent> item = std::move(std::get<1>(next));
    // The channel closed before Done, so there is no complete answer. This type is what
    // call_llm_with_circuit_breaker looks for when it decides on a restart.
    if (!item) throw IncompleteLlmStream();
    std::optional<events::AgentEvent> event;  // none for an item that ends the reading
    if (auto* d = item->get_if<llm::StreamEvent::TextDelta>()) {
      event.emplace(events::TextDelta{std::move(d->text)});
    } else if (auto* r = item->get_if<llm::StreamEvent::ReasoningDelta>()) {
      event.emplace(events::ReasoningDelta{std::move(r->text)});
    } else if (auto* s = item->get_if<llm::StreamEvent::ToolUseStart>()) {
      event.emplace(events::ToolStart{std::move(s->id), std::move(s->name)});
    } else if (auto* p = item->get_if<llm::StreamEvent::ToolInputDelta>()) {
      event.emplace(events::ToolInputDelta{std::move(p->id), std::move(p->partial_json)});
    } else if (auto* done = item->get_if<llm::StreamEvent::Done>()) {
      // The final response makes no event of its own; execute_turn reports the end of the turn
      // once the history and the usage are up to date.
      co_return std::move(done->response);
    } else if (auto* failed = item->get_if<llm::StreamEvent::Failed>()) {
      // The provider's own word on a broken stream: a passing trouble is
      // restarted like a dropped connection, any other would fail again.
      if (failed->transient) throw IncompleteLlmStream();
      // A general error, so it falls under the breaker's ordinary retry and not under the stream
      // restarts.
      throw nyx::Error(
          fmt::format("LLM response stream failed ({}): {}", failed->error_type, failed->message));
    }
    // An item of a kind not listed above leaves `event` empty and is passed over.
    if (event) co_await events::send_run_event(tx, std::move(*event));
  }
}

// One set serves all attempts of a turn, so call_llm copies the prompt and the tools out of it and
// moves nothing. The history is lent from `state` and must stay unchanged while a call is running.
struct CallInputs {
  // Null until call_llm_with_circuit_breaker sets it, before the first attempt.
  std::shared_ptr<llm::LlmClient> client;
  std::shared_ptr<ExecutionLoopState> state;
  std::optional<std::string> system_prompt;
  std::vector<llm::ToolDefinition> tools;
  std::optional<events::AgentEventSender> event_tx;
  async::CancellationToken cancel;
};

// One attempt: streamed when there is an event channel (with a plain
// fallback when the stream cannot be opened), plain otherwise.
boost::asio::awaitable<llm::LlmResponse> call_llm(std::shared_ptr<const CallInputs> in) {
  if (!in->event_tx) {
    try {
      co_return co_await call_non_streaming_llm(in->client, in->state->messages, in->system_prompt, in->tools,
                                                in->cancel);
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      // These three keep their form because the caller decides by them; other errors get the
      // context below.
      if (task_aborted(error) || in->cancel.is_cancelled() || is_budget_exhausted(error)) throw;
      rethrow_with_context("LLM call failed");
    }
  }
  // Filled inside the try but read outside it, so that errors while reading are not taken for a
  // failed opening.
  std::optional<llm::StreamReceiver> rx;
  std::exception_ptr setup_error;
  try {
    auto open = in->client->complete_streaming(in->state->messages, in->system_prompt, in->tools, in->cancel);
    rx.emplace(co_await std::move(open));
  } catch (...) {
    // Other errors are kept for the decisions below, where awaiting is possible again; a catch
    // block cannot contain co_await.
    if (task_aborted(std::current_exception())) throw;
    setup_error = std::current_exception();
  }
  // A stream that breaks after it was opened leaves from here towards the restart logic. The plain
  // fallback is just for streams that could not be opened.
  if (rx) co_return co_await receive_stream(std::move(*rx), in->event_tx, in->cancel);

  // Whatever error the opening ended with, a cancelled turn reports the cancellation. This also
  // keeps the fallback from starting.
  if (in->cancel.is_cancelled()) throw operation_cancelled_by_user();
  // A refused budget or a request the provider will not accept would fail the plain call in the
  // same way.
  if (is_budget_exhausted(setup_error) || retry::non_retryable_llm_error_message(setup_error)) {
    std::rethrow_exception(setup_error);
  }
  // Kept as text, since both the log line and the message of a failed fallback need it.
  const std::string setup_text = outermost_message(setup_error);
  NYX_LOG(Warn, kTurnLogTarget, "LLM streaming setup failed; falling back to non-streaming completion",
          {"error", setup_text});
  try {
    // Goes through the same client and so through its budget check once more. No deltas are sent
    // on this path: the text is found only in the returned response.
    co_return co_await call_non_streaming_llm(in->client, in->state->messages, in->system_prompt, in->tools,
                                              in->cancel);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (task_aborted(error) || in->cancel.is_cancelled() || is_budget_exhausted(error)) throw;
    rethrow_with_context(
        fmt::format("LLM streaming call failed ({}); non-streaming fallback also failed", setup_text));
  }
}

// Fixed for the whole turn. The shared loop keeps the configuration alive that the retry code
// refers to.
struct TurnInputs {
  std::shared_ptr<const AgentLoop> loop;
  std::uint64_t turn = 0;
  std::optional<std::string> session_id;
};

// The model call with its circuit breaker and stream restarts.
boost::asio::awaitable<llm::LlmResponse> call_llm_with_circuit_breaker(std::shared_ptr<const TurnInputs> t,
                                                                       std::shared_ptr<CallInputs> in) {
  const AgentConfig& config = t->loop->config;
  // A threshold of 0 would allow no attempt at all, so it counts as 1.
  const std::uint32_t max_attempts = std::max<std::uint32_t>(config.circuit_breaker_threshold, 1);
  std::uint32_t attempt = 0;
  std::uint32_t restarts = 0;
  // Made once for the turn, so its retries and restarts share one invocation.
  in->client = t->loop->scoped_llm_client_for_parts(t->session_id, in->event_tx, in->cancel);
  std::shared_ptr<const CallInputs> inputs = in;
  for (;;) {
    // Counts stream restarts too, which matters for the ordinary retry below.
    ++attempt;
    // Carried out of the handler because the waits and events that follow use co_await.
    std::exception_ptr error;
    try {
      co_return co_await call_llm(inputs);
    } catch (...) {
      error = std::current_exception();
    }
    // Leaves without a hook, an error event or a new message: being cancelled or out of budget is
    // not treated as a failure of the model.
    if (task_aborted(error) || in->cancel.is_cancelled() || is_budget_exhausted(error))
      std::rethrow_exception(error);

    std::string final_message;
    // Asked first, so an error known to be final is not repeated even if it came with an
    // interrupted stream.
    if (auto non_retryable = retry::non_retryable_llm_error_message(error)) {
      final_message = std::move(*non_retryable);
    } else if (find_cause<IncompleteLlmStream>(error)) {
      if (restarts < kMaxStreamRestarts) {
        // Uses the count before it is raised: the first restart asks for the delay of 0, the tenth
        // for that of 9.
        const auto delay = stream_interruption_retry_delay(restarts);
        ++restarts;
        NYX_LOG(Warn, kTurnLogTarget, "LLM response stream was interrupted; restarting the same turn",
                {"turn", t->turn}, {"attempt", attempt}, {"retry", restarts},
                {"max_retries", kMaxStreamRestarts}, {"delay_ms", static_cast<std::uint64_t>(delay.count())},
                {"error", outermost_message(error)});
        // Deltas of the broken attempt may already have gone out, and the repeated start marks
        // where the turn begins anew. It is sent before the wait, so a listener does not have to
        // sit through the delay first.
        co_await turn_start(in->event_tx, t->turn, config.max_tool_rounds);
        co_await wait_unless_cancelled(config.clock, delay, in->cancel);
        // The history has not been touched, since an answer is added only after success, so the
        // next attempt sends the same messages.
        continue;
      }
      final_message = fmt::format("LLM response stream interrupted after {} retries ({} attempts): {}",
                                  restarts, attempt, outermost_message(error));
    } else if (attempt < max_attempts && (attempt == 1 || !in->event_tx)) {
      // With an event channel one retry is allowed, after the very first attempt; without one they
      // go on up to the threshold. For a threshold of 3 and steady failures that is two attempts
      // with a channel and three without. As restarts raise `attempt` too, an ordinary failure
      // after a restart is not retried when there is a channel.
      NYX_LOG(Warn, kTurnLogTarget, "LLM call failed, will retry", {"turn", t->turn}, {"attempt", attempt},
              {"threshold", max_attempts}, {"error", outermost_message(error)});
      co_await wait_unless_cancelled(config.clock, kRetryStep * attempt, in->cancel);
      continue;
    } else if (attempt <= 1) {
      // Nothing was repeated, so the message does not speak of the circuit breaker.
      final_message = fmt::format("LLM call failed: {}", outermost_message(error));
    } else {
      final_message = fmt::format("LLM circuit breaker triggered: failed after {} attempt(s): {}", attempt,
                                  outermost_message(error));
    }

    // From here on the text is all that is needed, and the exception is let go before the awaits
    // below.
    error = nullptr;
    NYX_LOG(Error, kTurnLogTarget, final_message, {"turn", t->turn}, {"attempt", attempt});
    json::Value context = json::Value::object();
    context["attempt"] = attempt;
    context["turn"] = t->turn;
    // The hook runs first, then the error event goes out, then the exception is thrown, so both
    // have been told before the run unwinds.
    co_await t->loop->fire_on_error(t->session_id.value_or(""), final_message, hooks::ErrorType::LlmFailure,
                                    std::move(context));
    co_await AgentLoop::emit_error(in->event_tx, final_message);
    // A new error with the text alone; the original's type does not reach the caller.
    throw nyx::Error(final_message);
  }
}

// Takes the event by value and puts it behind a shared pointer, so it does not depend on the frame
// that built it.
boost::asio::awaitable<void> fire_hook(std::shared_ptr<hooks::HookExecutor> executor,
                                       hooks::HookEvent event) {
  if (!executor) co_return;
  auto shared = std::make_shared<const hooks::HookEvent>(std::move(event));
  co_await executor->fire(std::move(shared));  // the outcome changes nothing here
}

std::vector<std::string> tool_names(const std::vector<llm::ToolDefinition>& tools) {
  std::vector<std::string> names;
  names.reserve(tools.size());
  for (const auto& t : tools) names.push_back(t.name);
  return names;
}

// The order matters: admission, then compaction, then the recording and hooks that describe the
// request, then the call. Totals and history change only once a response is there, so a failed
// call leaves both as they were.
boost::asio::awaitable<LlmTurnOutcome> execute_turn(
    std::shared_ptr<const AgentLoop> shared_loop, std::shared_ptr<ExecutionLoopState> state,
    std::optional<std::string> system_prompt, std::string prompt,
    std::optional<events::AgentEventSender> event_tx, async::CancellationToken cancel,
    std::optional<std::string> session_id, bool finalization_turn) {
  // Valid for the whole turn, because the frame holds shared_loop.
  const AgentLoop& loop = *shared_loop;
  const AgentConfig& config = loop.config;
  const std::string sid = session_id.value_or("");
  // Raised before admission, so a turn that is refused below has been counted as well.
  const std::uint64_t turn = ++state->turn;

  // Admission.
  if (auto timeout = state->check_execution_timeout(config.max_execution_time_ms)) {
    // `turns` is the number before this one: a timeout on entering turn 4 logs 3. The test for 0
    // keeps a wrapped counter from going below zero.
    NYX_LOG(Warn, kTurnLogTarget, "Execution timeout exceeded", {"elapsed_ms", state->elapsed_ms()},
            {"max_time_ms", config.max_execution_time_ms.value_or(0)}, {"turns", turn == 0 ? 0 : turn - 1});
    co_await AgentLoop::emit_error(event_tx, *timeout);
    throw nyx::Error(*timeout);
  }
  // A finalization turn may exceed the limit by exactly one: with 5 rounds it is admitted as turn
  // 6. At the largest value adding 1 would wrap to 0, so the limit itself is used.
  const std::uint64_t rounds = config.max_tool_rounds;
  const bool admitted_finalization =
      finalization_turn &&
      turn == (rounds == std::numeric_limits<std::uint64_t>::max() ? rounds : rounds + 1);
  // A finalization turn with another number gets no exemption and has to pass the limit like the
  // rest.
  if (!admitted_finalization) {
    if (auto over = state->turn_limit_error(rounds)) {
      co_await AgentLoop::emit_error(event_tx, *over);
      throw nyx::Error(*over);
    }
  }
  co_await turn_start(event_tx, turn, rounds);

  // Chosen from the history as it stands, which is why compaction below makes it necessary to
  // choose again.
  std::vector<llm::ToolDefinition> tools = offered_tools(config, state->messages, finalization_turn);
  // The estimates walk the whole history: made only for compaction or a
  // trajectory, the two that read them.
  const bool compacts = auto_compaction_enabled(config);
  const bool records = config.trajectory_recorder.enabled();
  const std::uint64_t full_estimate =
      compacts || records ? llm::estimate_prompt_tokens(state->messages, system_prompt, tools) : 0;
  // The system prompt and the tools without a single message: the share of the request that stays
  // however short the history becomes.
  std::uint64_t fixed_estimate = compacts ? llm::estimate_prompt_tokens({}, system_prompt, tools) : 0;
  // May replace the messages in `state`; the result says whether it did.
  const bool compacted_before =
      co_await maybe_auto_compact(loop, state, session_id, full_estimate, fixed_estimate, event_tx, cancel);
  // Unless compaction changed the history (and so the tools offered), what was
  // worked out before it still holds.
  if (compacted_before) {
    tools = offered_tools(config, state->messages, finalization_turn);
    fixed_estimate = llm::estimate_prompt_tokens({}, system_prompt, tools);
  }

  NYX_LOG(Info, kTurnLogTarget, "LLM completion started", {"nyx.llm.streaming", event_tx.has_value()});
  // Recorded after compaction, so it shows the history that is really sent, with an estimate
  // worked out anew if that history changed.
  if (records) {
    config.trajectory_recorder.record_llm_request(
        sid, turn, state->messages, system_prompt, tools,
        compacted_before ? llm::estimate_prompt_tokens(state->messages, system_prompt, tools)
                         : full_estimate);
  }
  // The event is built only when a hook listens. It names the configured tools, not the possibly
  // smaller set offered for this turn.
  if (loop.has_hooks_for(hooks::HookEventType::GenerateStart)) {
    hooks::HookEvent start{
        hooks::GenerateStartEvent{sid, prompt, system_prompt, "", "", tool_names(config.tools)}};
    co_await fire_hook(config.hook_engine, std::move(start));
  }

  // The measured time includes retries, restarts and the waits between them.
  const auto started = config.clock->now();
  auto turn_inputs = std::make_shared<const TurnInputs>(TurnInputs{shared_loop, turn, session_id});
  // The system prompt and the tools are not read again here: the call takes them.
  auto call_inputs = std::make_shared<CallInputs>(
      CallInputs{nullptr, state, std::move(system_prompt), std::move(tools), event_tx, cancel});
  // Ends with a whole response or throws; nothing below runs for a failed turn.
  llm::LlmResponse response = co_await call_llm_with_circuit_breaker(turn_inputs, call_inputs);
  const std::uint64_t duration_ms = elapsed_ms_since(config.clock, started);

  // Only the response that was kept is added. Attempts that broke off before it leave no usage in
  // these totals.
  state->total_usage.prompt_tokens += response.usage.prompt_tokens;
  state->total_usage.completion_tokens += response.usage.completion_tokens;
  state->total_usage.total_tokens += response.usage.total_tokens;
  NYX_LOG(Info, kTurnLogTarget, "LLM completion finished", {"turn", turn},
          {"streaming", event_tx.has_value()}, {"prompt_tokens", response.usage.prompt_tokens},
          {"completion_tokens", response.usage.completion_tokens},
          {"total_tokens", response.usage.total_tokens},
          {"stop_reason", response.stop_reason.value_or("unknown")}, {"duration_ms", duration_ms});
  // Taken while the response is still whole; both the hook and the outcome use it.
  std::vector<llm::ToolCall> tool_calls = response.tool_calls();
  if (loop.has_hooks_for(hooks::HookEventType::GenerateEnd)) {
    hooks::GenerateEndEvent end{sid, prompt, response.text(), {}, {}, duration_ms};
    for (const auto& call : tool_calls) end.tool_calls.push_back({call.name, call.arguments});
    end.usage = hooks::TokenUsageInfo::saturated(
        response.usage.prompt_tokens, response.usage.completion_tokens, response.usage.total_tokens);
    hooks::HookEvent event{std::move(end)};
    co_await fire_hook(config.hook_engine, std::move(event));
  }
  telemetry::record_llm_usage(response.usage.prompt_tokens, response.usage.completion_tokens,
                              response.usage.total_tokens, response.stop_reason);
  NYX_LOG(Info, kTurnLogTarget, "Turn token usage", {"turn", turn},
          {"nyx.llm.total_tokens", response.usage.total_tokens});
  config.trajectory_recorder.record_llm_response(sid, turn, response, duration_ms);

  // A copy, as the response itself goes out with the outcome. It comes before TurnEnd, so the
  // history already holds the answer when that event is sent.
  state->messages.push_back(response.message);
  co_await events::send_run_event(event_tx, events::AgentEvent(events::TurnEnd{turn, response.usage}));
  // A turn that compacted before its call does not try again after it. Here the provider's own
  // prompt count replaces the estimate, and fixed_estimate still holds because neither the tools
  // nor the prompt changed.
  if (!compacted_before) {
    co_await maybe_auto_compact(loop, state, session_id, response.usage.prompt_tokens, fixed_estimate,
                                event_tx, cancel);
  }
  co_return LlmTurnOutcome{std::move(response), std::move(tool_calls), turn};
}

}  // namespace

// Works on a shared copy of the loop, so the turn does not depend on this object living until it
// is awaited to the end.
boost::asio::awaitable<LlmTurnOutcome> AgentLoop::execute_llm_turn(
    std::shared_ptr<ExecutionLoopState> state, std::optional<std::string> system_prompt, std::string prompt,
    std::optional<events::AgentEventSender> event_tx, async::CancellationToken cancel_token,
    std::optional<std::string> session_id, bool finalization_turn) const {
  return execute_llm_turn(std::make_shared<const AgentLoop>(*this), std::move(state),
                          std::move(system_prompt), std::move(prompt), std::move(event_tx),
                          std::move(cancel_token), std::move(session_id), finalization_turn);
}

// For callers that already share the loop, which saves the copy made by the overload above.
boost::asio::awaitable<LlmTurnOutcome> AgentLoop::execute_llm_turn(
    std::shared_ptr<const AgentLoop> loop, std::shared_ptr<ExecutionLoopState> state,
    std::optional<std::string> system_prompt, std::string prompt,
    std::optional<events::AgentEventSender> event_tx, async::CancellationToken cancel_token,
    std::optional<std::string> session_id, bool finalization_turn) {
  return execute_turn(std::move(loop), std::move(state), std::move(system_prompt), std::move(prompt),
                      std::move(event_tx), std::move(cancel_token), std::move(session_id), finalization_turn);
}

// Announces a turn without running one, with the same event and log line that execute_turn
// produces.
boost::asio::awaitable<void> AgentLoop::emit_turn_start(std::optional<events::AgentEventSender> event_tx,
                                                        std::uint64_t turn) const {
  return turn_start(std::move(event_tx), turn, config.max_tool_rounds);
}

// The message is taken by value, so its text lives in the coroutine's frame even if the caller
// passed a temporary.
boost::asio::awaitable<void> AgentLoop::emit_error(std::optional<events::AgentEventSender> event_tx,
                                                   std::string message) {
  events::AgentEvent event(events::Error{std::move(message)});
  co_await events::send_run_event(std::move(event_tx), std::move(event));
}

}  // namespace nyx::agent
