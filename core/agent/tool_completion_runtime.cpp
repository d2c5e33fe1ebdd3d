/*
 * Books a finished tool call and builds its end event. The bookkeeping passes the same result to
 * the tool-result recorder, the verification reports, the loop state and the trajectory. It reads
 * the call's arguments and the result's metadata, so it has to run before the event builder that
 * moves them out.
 */
#include "core/agent/tool_completion_runtime.hpp"

#include <cstdint>
#include <utility>

#include "core/agent/execution_state.hpp"
#include "core/agent/tool_result_message.hpp"
#include "core/tools/record_tool_result.hpp"

namespace nyx::agent {

void complete_tool_call(ExecutionLoopState& state, const llm::ToolCall& call,
                        const NormalizedToolResult& result, std::chrono::nanoseconds elapsed,
                        const rl_trajectory::RlTrajectoryRecorder& trajectory,
                        const std::optional<std::string>& session_id) {
  // A negative duration would wrap to a huge number in the unsigned cast below.
  if (elapsed < std::chrono::nanoseconds::zero()) elapsed = std::chrono::nanoseconds::zero();
  tools::record_tool_result(result.exit_code, elapsed);
  collect_verification_report(state.verification_reports, result.metadata);
  // Failure is judged by the exit code alone; the error kind plays no part.
  state.remember_tool_signature(call.name, call.arguments, result.exit_code != 0);
  // Fractions are cut off: 1.9 ms is recorded as 1.
  const auto duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  std::optional<std::string> error_kind;
  if (result.error_kind) error_kind = result.error_kind->debug_text();
  trajectory.record_tool_result(session_id.value_or(""), state.turn, call.id, call.name, result.output,
                                result.exit_code, duration_ms, result.metadata, std::move(error_kind));
}

events::ToolEnd tool_end_event(const llm::ToolCall& call, const NormalizedToolResult& result) {
  return events::ToolEnd{call.id,          call.name,       call.arguments,   result.output,
                         result.exit_code, result.metadata, result.error_kind};
}

// Moves out the arguments, metadata and error kind, which the caller must not rely on afterwards;
// the id, name, output and exit code are copied and stay usable.
events::ToolEnd take_tool_end_event(llm::ToolCall& call, NormalizedToolResult& result) {
  return events::ToolEnd{call.id,
                         call.name,
                         std::move(call.arguments),
                         result.output,
                         result.exit_code,
                         std::move(result.metadata),
                         std::move(result.error_kind)};
}

}  // namespace nyx::agent
