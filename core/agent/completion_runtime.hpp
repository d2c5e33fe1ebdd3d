#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/execution_state.hpp"
#include "core/events/agent_event_sender.hpp"
#include "core/llm/response.hpp"

namespace nyx::agent {

// Appended as a user message, at most once per run, when the model only
// reasoned: no reply text and no tool call.
inline constexpr std::string_view kReasoningOnlyRepairMessage =
    "Your previous assistant message contained reasoning/thinking content but no normal reply content and no "
    "tool call. Continue from that state now. If tool work is still required, call the needed tool. "
    "Otherwise "
    "provide the final answer in normal assistant content only; do not put the final answer in reasoning.";

// Appended as a user message when a reply without tool calls looks unfinished.
inline constexpr std::string_view kContinuationMessage =
    "The task is not yet complete. Continue working.\n\nReview what has been done so far and identify what "
    "still needs to be finished.\nUse tools to make progress \u2014 do not summarise or explain, just act.\n";

// Final texts of a run whose model fails to answer; never added to the
// conversation.
inline constexpr std::string_view kReasoningOnlyFailureText =
    "The model completed but returned only reasoning content and did not provide a final answer.";
inline constexpr std::string_view kStalledContinuationFailureText =
    "The model repeated the same incomplete response without taking action. The agent stopped the "
    "continuation loop because no progress was being made.";

// The step of the loop after a model turn whose reply asks for no tool. It
// either appends a repair or continuation message to the conversation and
// gives nothing (the loop runs the next turn), or gives the run's final text:
// sanitised, logged, announced with "agent_end" when `emit_end_event` is on
// and there is a channel, and, for a session's run, handed to memory
// extraction and told to the context providers. The loop finishes the run
// with `finish(text)`. On the finalization turn it always gives a text.
// `cancel_token` only cuts short the waits on the channel and on the
// providers; it never changes the outcome.
async::Awaitable<std::optional<std::string>> complete_no_tool_response(
    AgentLoop loop, std::shared_ptr<ExecutionLoopState> state, llm::LlmResponse response, std::uint64_t turn,
    std::string prompt, std::optional<std::string> session_id,
    std::optional<events::AgentEventSender> event_tx, bool finalization_turn, bool emit_end_event,
    async::CancellationToken cancel_token);

// Appends the repair message when the reply is a finished reasoning-only one
// and the run may still repair (continuation on, not repaired yet, `turn`
// below the round limit).
bool inject_reasoning_only_repair_if_needed(const AgentLoop& loop, ExecutionLoopState& state,
                                            std::uint64_t turn, const llm::LlmResponse& response);

// No reply text, some reasoning, and a stop reason that does not say the
// answer was cut off, went to a tool or was filtered.
bool is_terminal_reasoning_only_response(const llm::LlmResponse& response);

// Appends a continuation message when the reply looks unfinished, does not
// repeat the previous unfinished reply and the run has continuations left.
// A repeat marks the state stalled instead.
bool inject_continuation_if_needed(const AgentLoop& loop, ExecutionLoopState& state, std::uint64_t turn,
                                   std::string_view reply_text, std::string_view prompt);

// The text as the security provider lets it out; unchanged without one.
std::string sanitize_final_text(const AgentLoop& loop, std::string_view text);

// INFO "Agent execution completed" with the run's counts.
void log_execution_completed(const AgentLoop& loop, const ExecutionLoopState& state, std::uint64_t turn);

// Whether the text (white space aside) is one of the two fixed failure texts,
// so a caller can tell a model that never answered from a real answer.
bool is_synthetic_failure_output(std::string_view text);

}  // namespace nyx::agent
