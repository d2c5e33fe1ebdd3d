// The spine of a run: the prologue, then model turns and tool turns until an
// answer, a limit, an error or a cancellation ends it.
#include "core/agent/loop_runtime.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/completion_runtime.hpp"
#include "core/agent/execution_state.hpp"
#include "core/agent/run_prologue.hpp"
#include "core/agent/tool_turn.hpp"
#include "core/records/loop_checkpoint.hpp"
#include "core/records/loop_checkpoint_sink.hpp"

namespace nyx::agent {

std::string finalization_tool_call_error(std::size_t max_tool_rounds) {
  return fmt::format(
      "Max tool rounds ({}) exceeded; the reserved finalization turn attempted another tool call",
      max_tool_rounds);
}

// Does nothing unless the loop has both a sink and a run id. The shared pointers are taken by
// value so that the coroutine's frame keeps loop and state alive while the save is suspended.
async::Awaitable<void> persist_loop_checkpoint(std::shared_ptr<const AgentLoop> loop,
                                               std::shared_ptr<const ExecutionLoopState> state,
                                               std::uint64_t turn, std::optional<std::string> session_id) {
  if (!loop->checkpoint_sink || !loop->run_id) co_return;
  // The state is const here, so its messages and reports are copied and the run goes on with its
  // own. A missing session id is stored as an empty string.
  persistence::LoopCheckpoint checkpoint{
      .schema_version = persistence::kLoopCheckpointSchemaVersion,
      .run_id = *loop->run_id,
      .session_id = session_id.value_or(""),
      .turn = turn,
      .messages = state->messages,
      .total_usage = state->total_usage,
      .tool_calls_count = state->tool_calls_count,
      .verification_reports = state->verification_reports,
      .convergence = state->convergence_checkpoint(),
  };
  checkpoint.checkpoint_ms = loop->config.host_env->now_ms();  // read last
  auto sink = loop->checkpoint_sink;
  auto save = sink->save_checkpoint(std::move(checkpoint));
  co_await std::move(save);
}

namespace {

struct LoopRun {
  PrologueRequest request;
  bool emit_end_event = true;
};

// Runs the prologue once, then repeats turns until either `result` or `failure` is set. Exceptions
// from the model and tool turns are stored rather than passed on, because `co_await` is not
// allowed in a handler and the release at the end has to come before the rethrow.
async::Awaitable<AgentResult> execute_loop_body(std::shared_ptr<const AgentLoop> loop, LoopRun run) {
  // These copies must be taken before the request is moved into the prologue.
  const std::optional<std::string> session_id = run.request.session_id;
  const async::CancellationToken cancel = run.request.cancel_token;
  std::optional<events::AgentEventSender> event_tx = run.request.event_tx;
  auto prologue_step = run_prologue(*loop, std::move(run.request));
  RunPrologue prologue = co_await std::move(prologue_step);
  auto state = std::make_shared<ExecutionLoopState>(std::move(prologue.state));
  // Refers into `prologue`, which lives in this frame until the end; only its `state` member has
  // been moved out.
  const std::string& prompt = prologue.effective_prompt;

  std::optional<AgentResult> result;
  std::exception_ptr failure;
  // A failure while the run's token is cancelled is the caller's stop, not an error.
  const auto settle_failure = [&] {
    if (failure && cancel.is_cancelled()) {
      failure = nullptr;
      // This empties the state, so both callers leave the loop straight after settling.
      result = std::move(*state).finish_interrupted();
    }
  };

  while (!result && !failure) {
    // `turn` counts the turns already made. With a limit of 50, the pass that finds 50 is the
    // finalization turn, and its message is added first so that the model sees it.
    const bool finalization_turn = state->turn >= loop->config.max_tool_rounds;
    if (finalization_turn) state->messages.push_back(llm::Message::user(std::string(kToolBudgetMessage)));

    std::optional<LlmTurnOutcome> outcome;
    try {
      auto turn = AgentLoop::execute_llm_turn(loop, state, prologue.system_prompt, prompt, event_tx, cancel,
                                              session_id, finalization_turn);
      outcome = co_await std::move(turn);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      settle_failure();
      break;
    }

    // Tool calls from the finalization turn are not run. The model call itself succeeded, so the
    // error event is sent here, with the same text as the exception. This failure does not go
    // through `settle_failure` and stays an error even if the token is cancelled.
    if (finalization_turn && !outcome->tool_calls.empty()) {
      std::string text = finalization_tool_call_error(loop->config.max_tool_rounds);
      auto announce = AgentLoop::emit_error(event_tx, text);
      co_await std::move(announce);
      failure = std::make_exception_ptr(Error(std::move(text)));
      break;
    }

    if (outcome->tool_calls.empty()) {
      auto complete =
          complete_no_tool_response(*loop, state, std::move(outcome->response), outcome->turn, prompt,
                                    session_id, event_tx, finalization_turn, run.emit_end_event, cancel);
      // A text ends the run through the loop condition; an empty optional means that another model
      // turn follows.
      std::optional<std::string> final_text = co_await std::move(complete);
      if (final_text) result = std::move(*state).finish(std::move(*final_text));
      continue;
    }

    try {
      // Only the calls are moved out of `outcome`; its turn number is still needed for the
      // checkpoint.
      auto tools = execute_tool_turn(loop, std::move(outcome->tool_calls), state, event_tx, session_id,
                                     prompt, cancel);
      co_await std::move(tools);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      settle_failure();
      break;
    }
    // Saved only once the tool turn has finished, so a checkpoint never stands between tool calls
    // and their execution. Passes that end in an answer or a failure do not get here.
    auto checkpoint = persist_loop_checkpoint(loop, state, outcome->turn, session_id);
    co_await std::move(checkpoint);
  }

  // Release before returning: the forwarder stops, and the run's own sender
  // goes so the channel closes once no other sender is left.
  prologue.queue_forwarder = QueueEventForwarder{};
  event_tx.reset();
  if (failure) std::rethrow_exception(failure);
  // The loop ends with exactly one of the two set, so without a failure `result` holds a value.
  co_return std::move(*result);
}

}  // namespace

boost::asio::awaitable<AgentResult> AgentLoop::execute_loop(
    std::vector<llm::Message> history, std::string prompt, std::optional<std::string> session_id,
    std::optional<events::AgentEventSender> event_tx, async::CancellationToken cancel_token,
    std::optional<prompts::AgentStyle> style, bool emit_end_event) const {
  // Copied in a statement of its own, since copying and moving `prompt` within one argument list
  // would depend on evaluation order.
  std::string message_text = prompt;
  return execute_loop_inner(std::move(history), std::move(message_text), std::move(prompt),
                            std::move(session_id), std::move(event_tx), std::move(cancel_token), style,
                            emit_end_event, std::nullopt);
}

boost::asio::awaitable<AgentResult> AgentLoop::execute_loop_inner(
    std::vector<llm::Message> history, std::string message_text, std::string prompt,
    std::optional<std::string> session_id, std::optional<events::AgentEventSender> event_tx,
    async::CancellationToken cancel_token, std::optional<prompts::AgentStyle> style, bool emit_end_event,
    std::optional<ExecutionSeed> seed) const {
  // This function is no coroutine: it moves its arguments at once and returns the awaitable. The
  // run works on its own copy of the loop, so `*this` need not outlive it.
  return execute_loop_body(std::make_shared<const AgentLoop>(*this),
                           LoopRun{PrologueRequest{.history = std::move(history),
                                                   .message_text = std::move(message_text),
                                                   .prompt = std::move(prompt),
                                                   .session_id = std::move(session_id),
                                                   .event_tx = std::move(event_tx),
                                                   .style = style,
                                                   .cancel_token = std::move(cancel_token),
                                                   .seed = std::move(seed)},
                                   emit_end_event});
}

}  // namespace nyx::agent
