/*
 * Holds what one agent run accumulates and answers the questions that decide whether it may go on.
 * A run starts in new_seeded, from a history and perhaps a resumed checkpoint, and ends in finish
 * or finish_interrupted, which move the contents out and leave the state spent. In between, the
 * limit checks only read, while the guards count in the convergence record, so their memory
 * travels with a checkpoint. The duplicate check sees only calls that were remembered before it.
 */
#include "core/agent/execution_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "core/agent/tool_signature.hpp"

namespace nyx::agent {
namespace {

// Providers refuse a conversation in which a tool call has no result, so the
// calls an interruption left open get a failed result each, in call order.
void answer_unanswered_tool_calls(std::vector<llm::Message>& messages) {
  // Searching from the back makes last_assistant a reverse iterator, so the range from rbegin() up
  // to it is exactly the messages that follow the last assistant message.
  const auto last_assistant = std::find_if(messages.rbegin(), messages.rend(),
                                           [](const llm::Message& m) { return m.role == "assistant"; });
  if (last_assistant == messages.rend()) return;
  std::unordered_set<std::string> answered;
  for (auto it = messages.rbegin(); it != last_assistant; ++it) {
    for (const auto& block : it->content) {
      if (const auto* result = block.get_if<llm::ContentBlock::ToolResult>())
        answered.insert(result->tool_use_id);
    }
  }
  // Collected apart and appended at the end, because growing messages may reallocate it and
  // invalidate last_assistant and the blocks being read.
  std::vector<llm::Message> cancelled;
  for (const auto& block : last_assistant->content) {
    const auto* call = block.get_if<llm::ContentBlock::ToolUse>();
    // The insert fails for an answered id and also for one repeated within the message, so each id
    // gets at most one added result.
    if (call == nullptr || !answered.insert(call->id).second) continue;
    cancelled.push_back(
        llm::Message::tool_result(call->id, fmt::format("Tool '{}' cancelled by caller", call->name), true));
  }
  for (auto& m : cancelled) messages.push_back(std::move(m));
}

}  // namespace

ExecutionLoopState ExecutionLoopState::new_seeded(std::vector<llm::Message> history,
                                                  std::optional<ExecutionSeed> seed) {
  ExecutionLoopState state;
  state.messages = std::move(history);
  if (seed) {
    state.total_usage = std::move(seed->total_usage);
    state.verification_reports = std::move(seed->verification_reports);
    state.turn = seed->turn;
    state.tool_calls_count = seed->tool_calls_count;
    state.convergence = std::move(seed->convergence);
  }
  state.started_at = std::chrono::steady_clock::now();
  return state;
}

// The clock never runs backwards, so the cast to unsigned cannot wrap. It needs the start time set
// by new_seeded; a default-made state would measure from the clock's epoch.
std::uint64_t ExecutionLoopState::elapsed_ms() const {
  const auto elapsed = std::chrono::steady_clock::now() - started_at;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::optional<std::string> ExecutionLoopState::turn_limit_error(std::uint64_t limit) const {
  // With a limit of 5, turn 5 still passes and turn 6 trips.
  if (turn > limit) return fmt::format("Max tool rounds ({}) exceeded", limit);
  return std::nullopt;
}

std::optional<std::string> ExecutionLoopState::check_execution_timeout(
    std::optional<std::uint64_t> limit_ms) const {
  if (!limit_ms) return std::nullopt;
  return execution_timeout_error(limit_ms, elapsed_ms());
}

std::optional<std::string> ExecutionLoopState::execution_timeout_error(std::optional<std::uint64_t> limit_ms,
                                                                       std::uint64_t elapsed) const {
  if (!limit_ms || elapsed <= *limit_ms) return std::nullopt;
  // The current turn is counted but not finished, hence the minus one; the zero case keeps the
  // unsigned value from wrapping. At 5900 ms with a limit of 5000 ms on turn 3, the text says 5
  // seconds, limit 5 seconds, 2 turns.
  return fmt::format("Execution timeout after {} seconds (limit: {} seconds). Completed {} turns.",
                     elapsed / 1000, *limit_ms / 1000, turn == 0 ? 0 : turn - 1);
}

std::optional<std::pair<std::uint32_t, std::string>> ExecutionLoopState::duplicate_tool_call(
    std::string_view tool_name, const json::Value& arguments, std::uint32_t threshold) const {
  const std::string signature = tool_signature(tool_name, arguments);
  // Entries end in " => ok" or " => error", so matching the prefix counts both outcomes. A
  // threshold of 0 trips even with no match, and one above the eight entries kept is normally out
  // of reach.
  const auto count = static_cast<std::uint32_t>(
      std::count_if(convergence.recent_tool_signatures.begin(), convergence.recent_tool_signatures.end(),
                    [&](const std::string& entry) { return entry.starts_with(signature); }));
  if (count < threshold) return std::nullopt;
  return std::pair{count,
                   fmt::format("Tool '{}' has been called {} times with identical arguments. Aborting to "
                               "prevent infinite loop. Consider modifying your approach.",
                               tool_name, count)};
}

std::uint32_t ExecutionLoopState::record_duplicate_guard(std::string_view tool_name,
                                                         const json::Value& arguments) {
  std::string signature = tool_signature(tool_name, arguments);
  // Only the latest signature is kept: hits on A, A, B, A return 1, 2, 1, 1.
  if (convergence.guarded_duplicate_signature == signature) return ++convergence.guarded_duplicate_count;
  convergence.guarded_duplicate_signature = std::move(signature);
  convergence.guarded_duplicate_count = 1;
  return 1;
}

void ExecutionLoopState::reset_duplicate_guards() {
  convergence.guarded_duplicate_signature.reset();
  convergence.guarded_duplicate_count = 0;
}

void ExecutionLoopState::remember_tool_signature(std::string_view tool_name, const json::Value& arguments,
                                                 bool failed) {
  auto& recent = convergence.recent_tool_signatures;
  recent.push_back(tool_signature(tool_name, arguments) + (failed ? " => error" : " => ok"));
  // Drops as many old entries as needed, not just one, so a longer list from a seed is cut to size
  // too. The size check also keeps the subtraction from end() within the vector.
  if (recent.size() > kRecentToolSignatureLimit) {
    recent.erase(recent.begin(), recent.end() - static_cast<std::ptrdiff_t>(kRecentToolSignatureLimit));
  }
}

ParseErrorRecord ExecutionLoopState::record_parse_error(std::string_view error_text, std::uint32_t limit) {
  // Nothing in this function sets the count back, so the "in a row" of the message depends on the
  // caller clearing it after a well-formed reply. With a limit of 2, the first two errors give
  // only feedback and the third gives up.
  ++convergence.parse_error_count;
  ParseErrorRecord record{fmt::format("Error: {}", error_text), std::nullopt, convergence.parse_error_count};
  if (record.count > limit) {
    record.give_up = fmt::format(
        "LLM produced malformed tool arguments {} time(s) in a row (max_parse_retries={}); giving up",
        record.count, limit);
  }
  return record;
}

bool ExecutionLoopState::repeated_incomplete_response(std::string_view reply) {
  std::string hash = incomplete_reply_hash(reply);
  const bool stalled = convergence.last_incomplete_response_hash == hash;
  // Stored whether or not it matched, so only neighbours are compared: replies A, B, A never count
  // as stalled, while A, A does.
  convergence.last_incomplete_response_hash = std::move(hash);
  convergence.incomplete_response_stalled = stalled;
  return stalled;
}

AgentResult ExecutionLoopState::finish(std::string final_text) && {
  return AgentResult{std::move(final_text), std::move(messages), std::move(verification_reports),
                     std::move(total_usage), static_cast<std::size_t>(tool_calls_count)};
}

AgentResult ExecutionLoopState::finish_interrupted() && {
  // Must run before the closing text is added. That text is an assistant message without calls, so
  // it would become the last assistant message and the open calls would stay unanswered.
  answer_unanswered_tool_calls(messages);
  if (!messages.empty() && messages.back().role != "assistant") {
    messages.push_back(llm::Message{
        "assistant", {llm::ContentBlock::Text{"(Response interrupted by the user.)"}}, std::nullopt});
  }
  return std::move(*this).finish("");
}

}  // namespace nyx::agent
