/*
 * Shrinks a run's history in place once token use reaches the configured share of the window. The
 * usage check runs first; then pruning rewrites state->messages, and the summary call works on a
 * copy of the pruned list while it races the time limit and the cancel token. The outcome of that
 * race picks the log line and decides whether the messages are rewritten a second time. Recording
 * and the event come last, and only after a rewrite, so both describe the final history.
 */
#include "core/agent/auto_compaction.hpp"

#include <chrono>
#include <exception>
#include <limits>
#include <utility>
#include <variant>

#include "async/clock.hpp"
#include "async/select.hpp"
#include "async/timeout.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "core/compaction/compact_messages.hpp"
#include "core/compaction/tool_output_pruning.hpp"
#include "core/llm/token_estimation.hpp"

namespace nyx::agent {
namespace {

constexpr std::string_view kCompactionLogTarget = "nyx_code_core::agent::llm_turn";
constexpr std::uint64_t kDefaultSummaryTimeoutMs = 60000;

// The summary call's result or its failure, so that a failure does not
// decide the race by itself.
struct SummaryOutcome {
  // May be empty with no error beside it: the history was too short or could not be split. The
  // caller then logs nothing and keeps its messages.
  std::optional<compaction::CompactedHistory> history;
  std::exception_ptr error;
};

boost::asio::awaitable<SummaryOutcome> summarise(std::string session_id, std::vector<llm::Message> messages,
                                                 std::shared_ptr<llm::LlmClient> client,
                                                 compaction::CompactionBudget budget) {
  SummaryOutcome out;
  try {
    auto call =
        compaction::compact_messages(std::move(session_id), std::move(messages), std::move(client), budget);
    out.history = co_await std::move(call);
  } catch (...) {
    // An abort is passed on so that the enclosing timeout or race sees its own cancellation, and
    // not a summary that failed.
    if (async::is_operation_aborted(std::current_exception())) throw;
    out.error = std::current_exception();
  }
  co_return out;
}

// Gives maybe_auto_compact, which is not a coroutine itself, something to return without copying
// the loop.
boost::asio::awaitable<bool> not_fired() { co_return false; }

// The share of the window in use, when compaction is on and it reaches the threshold.
std::optional<float> firing_usage(const AgentConfig& config, std::uint64_t used_tokens) {
  // Has to come before the division, since it also rules out a window of 0.
  if (!auto_compaction_enabled(config)) return std::nullopt;
  // Not capped at 1: 1400 tokens in a window of 1000 give 1.4, which reaches a threshold of 0.8
  // but not one of 1.5.
  const float usage = static_cast<float>(used_tokens) / static_cast<float>(config.max_context_tokens);
  if (!(usage >= config.auto_compact_threshold)) return std::nullopt;  // a NaN threshold never fires
  return usage;
}

// Takes the loop and the state pointer by value, so both live in the coroutine frame across every
// suspension. The config reference below points into that copy, not into the caller's loop.
boost::asio::awaitable<bool> auto_compact(AgentLoop loop, std::shared_ptr<ExecutionLoopState> state,
                                          std::optional<std::string> session_id, std::uint64_t used_tokens,
                                          float usage, std::uint64_t fixed_prompt_tokens,
                                          std::optional<events::AgentEventSender> event_tx,
                                          async::CancellationToken cancel) {
  const AgentConfig& config = loop.config;

  const auto budget = compaction::CompactionBudget::for_auto_compaction(
      config.max_context_tokens, static_cast<std::size_t>(fixed_prompt_tokens),
      config.auto_compact_threshold);
  // Counted before either rewrite, because the record and the event report the size at the start.
  const std::size_t before_messages = state->messages.size();
  NYX_LOG(Info, kCompactionLogTarget, "Auto-compact triggered", {"used_tokens", used_tokens},
          {"max_tokens", static_cast<std::uint64_t>(config.max_context_tokens)},
          {"percent", static_cast<double>(usage)},
          {"threshold", static_cast<double>(config.auto_compact_threshold)},
          {"target_tokens", static_cast<std::uint64_t>(budget.target_tokens)},
          {"fixed_prompt_tokens", fixed_prompt_tokens},
          {"message_token_limit", static_cast<std::uint64_t>(budget.message_token_limit)});

  bool changed = false;
  // An empty result means nothing was pruned. Otherwise the pruned list is stored before the
  // summary is requested, so the request is built from it and the pruning survives a failed
  // summary.
  if (auto pruned = compaction::prune_tool_outputs(state->messages, budget.target_tokens)) {
    state->messages = std::move(*pruned);
    changed = true;
    NYX_LOG(Info, kCompactionLogTarget, "Tool output pruning applied");
  }

  // A configured 0 becomes 1 ms and does not mean "no limit"; an unset value gives 60000 ms.
  const std::uint64_t timeout_ms = config.llm_api_timeout_ms
                                       ? std::max<std::uint64_t>(*config.llm_api_timeout_ms, 1)
                                       : kDefaultSummaryTimeoutMs;
  // The client gets the cancel token as well, so a cancellation can also end the call from inside
  // and show up below as a failed summary.
  auto client = loop.scoped_llm_client_for_parts(session_id, event_tx, cancel);
  auto summary = summarise(session_id.value_or(""), state->messages, std::move(client), budget);
  auto limited =
      async::with_timeout(config.clock, async::saturating_duration(timeout_ms), std::move(summary));
  auto raced = co_await async::select_random(cancel, std::move(limited));

  std::optional<std::string> applied_summary;
  // Index 0 is the token. At index 1 an empty optional means the time limit passed; otherwise the
  // outcome holds an error, a history or neither.
  if (raced.index() == 0) {
    NYX_LOG(Warn, kCompactionLogTarget, "Auto-compact cancelled before summary generation completed");
  } else if (auto& timed = std::get<1>(raced); !timed) {
    NYX_LOG(Warn, kCompactionLogTarget, "Auto-compact summary generation timed out; keeping current context",
            {"timeout_ms", timeout_ms});
  } else if (timed->error) {
    NYX_LOG(Warn, kCompactionLogTarget, "Auto-compact summary generation failed",
            {"error", outermost_message(timed->error)});
  } else if (timed->history) {
    state->messages = std::move(timed->history->messages);
    applied_summary = std::move(timed->history->summary);
    changed = true;
    const std::uint64_t after = llm::estimate_message_tokens(state->messages);
    // The sum stops at the 64-bit maximum: with 100 fixed tokens, an estimate above max - 100 logs
    // max and does not wrap round to a small number.
    const std::uint64_t estimated = after > std::numeric_limits<std::uint64_t>::max() - fixed_prompt_tokens
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : fixed_prompt_tokens + after;
    NYX_LOG(Info, kCompactionLogTarget, "Auto-compact summary applied", {"estimated_tokens_after", estimated},
            {"target_tokens", static_cast<std::uint64_t>(budget.target_tokens)},
            {"retained_messages", static_cast<std::uint64_t>(state->messages.size())});
  }

  // Also true after pruning alone, and then the event carries no summary.
  if (changed) {
    const std::string sid = session_id.value_or("");
    config.trajectory_recorder.record_context_compacted(sid, before_messages, state->messages, usage);
    if (event_tx) {
      events::ContextCompacted compacted{sid, before_messages, state->messages.size(), usage,
                                         std::move(applied_summary)};
      co_await event_tx->send(events::AgentEvent(std::move(compacted)));
    }
  }
  co_return true;
}

}  // namespace

bool auto_compaction_enabled(const AgentConfig& config) {
  return config.auto_compact && config.max_context_tokens > 0;
}

// Checked before the loop is copied for the work: most turns stay below the threshold.
boost::asio::awaitable<bool> maybe_auto_compact(const AgentLoop& loop,
                                                std::shared_ptr<ExecutionLoopState> state,
                                                std::optional<std::string> session_id,
                                                std::uint64_t used_tokens, std::uint64_t fixed_prompt_tokens,
                                                std::optional<events::AgentEventSender> event_tx,
                                                async::CancellationToken cancel) {
  // Runs at the call itself, not at the first co_await. auto_compact copies its arguments when
  // called, so the loop reference need not outlive this function.
  const std::optional<float> usage = firing_usage(loop.config, used_tokens);
  if (!usage) return not_fired();
  return auto_compact(loop, std::move(state), std::move(session_id), used_tokens, *usage, fixed_prompt_tokens,
                      std::move(event_tx), std::move(cancel));
}

}  // namespace nyx::agent
