// A reply without tool calls: repair or continuation, or the run's final
// text with its end event, memory hand-off and provider notification.
#include "core/agent/completion_runtime.hpp"

#include <array>
#include <utility>

#include "base/log.hpp"
#include "base/text/ascii_case.hpp"
#include "base/text/case_mapping.hpp"
#include "base/text/trim.hpp"
#include "core/agent/turn_context.hpp"
#include "core/events/agent_event.hpp"
#include "core/events/run_event_send.hpp"
#include "core/llm/message.hpp"
#include "core/tools/selector.hpp"
#include "core/verification/summary.hpp"

namespace nyx::agent {
namespace {

// The tests pick this unit's log lines out by this exact string, so a change here has to be made
// there too.
constexpr std::string_view kCompletionLogTarget = "nyx_code_core::agent::completion_runtime";

// Plain substrings of the lower-cased reply that make it look unfinished.
constexpr std::array<std::string_view, 15> kIncompletePhrases = {
    "i'll ",    "i will ",     "let me ",     "i need to ", "i should ",
    "next, i",  "first, i",    "now i",       "i'll start", "i'll begin",
    "i'll now", "let's start", "let's begin", "to do this", "i'm going to",
};

// Stop reasons saying the answer was cut off, went to a tool or was filtered.
constexpr std::array<std::string_view, 4> kNonTerminalStopWords = {"length", "max_tokens", "tool", "filter"};

// A reply shorter than this, on one line, is also judged by its last mark.
constexpr std::size_t kShortReplyBytes = 80;

// Matches substrings, not whole words, so "tool" also finds "tool_use". Both word lists are lower
// case, so callers must lower the text before passing it.
bool contains_any_of(std::string_view text, std::span<const std::string_view> words) {
  for (auto word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// An empty or blank reply counts as unfinished. "Here is the plan:" is 17 bytes on one line, so
// its colon is enough; "Done.\nNext steps:" has a line break and is judged by the phrases alone.
bool looks_incomplete(std::string_view reply) {
  const std::string_view t = text::trim(reply);
  if (t.empty()) return true;
  if (t.size() < kShortReplyBytes && t.find('\n') == std::string_view::npos) {
    // The empty check above makes back() valid here. The one-character ellipsis takes several
    // bytes in UTF-8, so it needs ends_with rather than a comparison with the last byte.
    if (t.back() == ':' || t.back() == ',' || t.ends_with("...") || t.ends_with("\u2026")) return true;
  }
  return contains_any_of(text::to_lowercase(t), kIncompletePhrases);
}

void append_user_message(ExecutionLoopState& state, std::string_view text) {
  state.messages.push_back(llm::Message::user(std::string(text)));
}

}  // namespace

bool is_terminal_reasoning_only_response(const llm::LlmResponse& response) {
  if (!text::trim(response.text()).empty()) return false;
  const auto& reasoning = response.message.reasoning_content;
  if (!reasoning || text::trim(*reasoning).empty()) return false;
  // A missing stop reason becomes an empty string, which holds none of the words, so the reply
  // counts as finished.
  const std::string stop = text::ascii_lowercase(response.stop_reason.value_or(""));
  return !contains_any_of(stop, kNonTerminalStopWords);
}

bool inject_reasoning_only_repair_if_needed(const AgentLoop& loop, ExecutionLoopState& state,
                                            std::uint64_t turn, const llm::LlmResponse& response) {
  if (!is_terminal_reasoning_only_response(response)) return false;
  const AgentConfig& config = loop.config;
  // The message is of use only if another turn can answer it, hence the round check. With a limit
  // of 50, turn 49 may still repair and turn 50 may not.
  if (!config.continuation_enabled || state.convergence.reasoning_only_repair_count != 0 ||
      turn >= config.max_tool_rounds) {
    return false;
  }
  // Spends the run's single repair; a second reasoning-only reply then falls through to the fixed
  // failure text.
  state.convergence.reasoning_only_repair_count = 1;
  NYX_LOG(Info, kCompletionLogTarget, "Injecting reasoning-only repair message - response had no content",
          {"turn", turn});
  append_user_message(state, kReasoningOnlyRepairMessage);
  return true;
}

bool inject_continuation_if_needed(const AgentLoop& loop, ExecutionLoopState& state, std::uint64_t turn,
                                   std::string_view reply_text, std::string_view prompt) {
  if (tools::is_standalone_conversation(prompt)) return false;
  // A finished-looking reply leaves the stall hash alone.
  if (!looks_incomplete(reply_text)) return false;
  // This has to come before the limit checks, because the call also remembers the reply. A run
  // with no continuations left still records it, and a repeat ends as a stall.
  if (state.repeated_incomplete_response(reply_text)) {
    NYX_LOG(Warn, kCompletionLogTarget,
            "Stopping continuation injection after repeated incomplete no-tool response", {"turn", turn});
    return false;
  }
  const AgentConfig& config = loop.config;
  if (!config.continuation_enabled || state.convergence.continuation_count >= config.max_continuation_turns ||
      turn >= config.max_tool_rounds) {
    return false;
  }
  // Counted before logging, so the first continuation is logged as 1. With a maximum of 3, counts
  // 0, 1 and 2 pass the check above and a fourth unfinished reply is refused.
  const std::uint32_t count = ++state.convergence.continuation_count;
  NYX_LOG(Info, kCompletionLogTarget, "Injecting continuation message - response looks incomplete",
          {"turn", turn}, {"continuation", count}, {"max_continuation", config.max_continuation_turns});
  append_user_message(state, kContinuationMessage);
  return true;
}

std::string sanitize_final_text(const AgentLoop& loop, std::string_view text) {
  if (const auto& security = loop.config.security_provider) return security->sanitize_output(text);
  return std::string(text);
}

void log_execution_completed(const AgentLoop&, const ExecutionLoopState& state, std::uint64_t turn) {
  NYX_LOG(Info, kCompletionLogTarget, "Agent execution completed",
          {"tool_calls_count", state.tool_calls_count},
          {"total_prompt_tokens", state.total_usage.prompt_tokens},
          {"total_completion_tokens", state.total_usage.completion_tokens},
          {"total_tokens", state.total_usage.total_tokens}, {"turns", turn});
}

bool is_synthetic_failure_output(std::string_view text) {
  // Only the surrounding white space is forgiven; a different case or one extra character makes it
  // an ordinary text.
  const std::string_view t = text::trim(text);
  return t == kReasoningOnlyFailureText || t == kStalledContinuationFailureText;
}

// The arguments are taken by value because the coroutine may outlive the caller's temporaries
// across its waits. The state is shared instead, so the counters and messages changed here are
// seen by the loop's next turn.
async::Awaitable<std::optional<std::string>> complete_no_tool_response(
    AgentLoop loop, std::shared_ptr<ExecutionLoopState> state, llm::LlmResponse response, std::uint64_t turn,
    std::string prompt, std::optional<std::string> session_id,
    std::optional<events::AgentEventSender> event_tx, bool finalization_turn, bool emit_end_event,
    async::CancellationToken cancel_token) {
  const std::string reply = response.text();
  // The finalization flag is tested first, so on that turn neither helper runs and the counters,
  // stall hash and messages stay as they were.
  if (!finalization_turn && inject_reasoning_only_repair_if_needed(loop, *state, turn, response)) {
    co_return std::nullopt;
  }

  // Reached with an empty reasoning-only reply only when no repair was
  // allowed: it fails with the fixed text instead of an empty answer.
  std::string candidate = reply;
  // Cut-off reasoning does not pass this test: its candidate stays empty and goes on to the
  // continuation check. The failure text is over 80 bytes and holds none of the unfinished
  // phrases, so it is not continued; a reworded one must keep that.
  if (text::trim(reply).empty() && is_terminal_reasoning_only_response(response)) {
    candidate = kReasoningOnlyFailureText;
  }
  if (!finalization_turn && inject_continuation_if_needed(loop, *state, turn, candidate, prompt)) {
    co_return std::nullopt;
  }

  // A stall replaces the repeated reply with its own fixed text. Sanitising happens once, before
  // the event, the memory hand-off and the providers, so they all get the same text as the caller.
  const std::string final_text = sanitize_final_text(
      loop, state->convergence.incomplete_response_stalled ? kStalledContinuationFailureText : candidate);
  log_execution_completed(loop, *state, turn);

  if (emit_end_event && event_tx) {
    events::End end{final_text, state->total_usage,
                    verification::VerificationSummary::from_reports(state->verification_reports),
                    response.meta};
    events::AgentEvent event(std::move(end));
    co_await events::send_run_event(event_tx, std::move(event));  // also when the run was cancelled
  }

  // Independent of the end event: a run that announces nothing still hands its turn over if it has
  // a session.
  if (session_id) {
    co_await loop.schedule_turn_memory_extraction(state, prompt, final_text, *session_id, event_tx,
                                                  cancel_token);
    co_await notify_turn_complete(loop.config.context_providers, session_id, prompt, final_text,
                                  cancel_token);
  }
  co_return final_text;
}

}  // namespace nyx::agent
