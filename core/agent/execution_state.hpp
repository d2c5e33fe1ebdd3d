#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "core/agent/agent_result.hpp"
#include "core/agent/execution_seed.hpp"
#include "core/llm/message.hpp"
#include "core/llm/usage.hpp"
#include "core/records/loop_convergence_state.hpp"
#include "core/verification/report.hpp"

namespace nyx::agent {

// How many remembered tool calls the duplicate guard looks back on.
inline constexpr std::size_t kRecentToolSignatureLimit = 8;

// What the parse-error guard says about one malformed call.
struct ParseErrorRecord {
  std::string feedback;                // "Error: {}", the call's failed result
  std::optional<std::string> give_up;  // set once the retries are used up; the run ends with it
  std::uint32_t count = 0;             // malformed replies in a row
};

// The mutable state of one run, touched only by the run's own task. The guard
// operations only count and word their texts; the callers decide what a
// tripped guard does.
struct ExecutionLoopState {
  std::vector<llm::Message> messages;
  llm::TokenUsage total_usage;
  std::vector<verification::VerificationReport> verification_reports;
  std::uint64_t turn = 0;  // model turns made, resumed ones included
  std::uint64_t tool_calls_count = 0;
  // Monotonic, so a resumed run measures its time from the resume.
  std::chrono::steady_clock::time_point started_at;
  persistence::LoopConvergenceState convergence;

  static ExecutionLoopState new_seeded(std::vector<llm::Message> history, std::optional<ExecutionSeed> seed);

  // Whole milliseconds since started_at.
  std::uint64_t elapsed_ms() const;
  // "Max tool rounds ({}) exceeded" once turn > limit.
  std::optional<std::string> turn_limit_error(std::uint64_t limit) const;
  // execution_timeout_error with the elapsed time now.
  std::optional<std::string> check_execution_timeout(std::optional<std::uint64_t> limit_ms) const;
  // "Execution timeout after {} seconds (limit: {} seconds). Completed {}
  // turns." once elapsed > limit (strictly); seconds rounded down.
  std::optional<std::string> execution_timeout_error(std::optional<std::uint64_t> limit_ms,
                                                     std::uint64_t elapsed_ms) const;

  // The count of remembered calls (ok or failed) with this call's signature
  // and the abort text, once the count reaches the threshold.
  std::optional<std::pair<std::uint32_t, std::string>> duplicate_tool_call(std::string_view tool_name,
                                                                           const json::Value& arguments,
                                                                           std::uint32_t threshold) const;
  // Consecutive guard hits on the same signature: 1 for a new one.
  std::uint32_t record_duplicate_guard(std::string_view tool_name, const json::Value& arguments);
  void reset_duplicate_guards();
  // Appends "{signature} => ok|error", keeping the newest eight.
  void remember_tool_signature(std::string_view tool_name, const json::Value& arguments, bool failed);
  std::vector<std::string> recent_tool_signatures() const { return convergence.recent_tool_signatures; }

  ParseErrorRecord record_parse_error(std::string_view error_text, std::uint32_t limit);

  // Whether the reply repeats the previous one checked (case and spacing
  // aside); remembers it for the next check.
  bool repeated_incomplete_response(std::string_view reply);

  persistence::LoopConvergenceState convergence_checkpoint() const { return convergence; }

  AgentResult finish(std::string final_text) &&;
  // Gives every tool call of the last assistant message that has no result
  // yet the failed result "Tool '{}' cancelled by caller", then closes the
  // conversation with "(Response interrupted by the user.)" from the
  // assistant unless it is empty or already ends with the assistant; the
  // result's text is empty.
  AgentResult finish_interrupted() &&;
};

}  // namespace nyx::agent
