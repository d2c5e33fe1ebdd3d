#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/events/agent_event_sender.hpp"
#include "core/llm/tool.hpp"
#include "core/rl_trajectory/recorder.hpp"

namespace nyx::agent {

struct AgentConfig;
struct ExecutionLoopState;

// The limits of the loop's guards against calls that go nowhere.
struct ToolGuardSettings {
  std::uint32_t max_parse_retries = 2;              // malformed calls in a row tolerated
  std::uint32_t duplicate_tool_call_threshold = 3;  // identical executed calls tolerated

  static ToolGuardSettings of(const AgentConfig& config);
};

enum class ToolGuardOutcome : std::uint8_t {
  Passed,    // run the call
  Answered,  // refused: its failed result is in the history; do not run it
};

// The guards a model's call passes before it runs, in this order:
// - a call repeating one of the recent executed calls threshold times is
//   refused with the duplicate text and the guard's metadata; refusing the
//   same call twice with no passing call in between ends the run;
// - a call whose arguments carry a "__parse_error" text is answered with
//   "Error: {text}"; more than max_parse_retries of them in a row end the run;
// - a call passing both clears the parse-error count and the duplicate guard.
// A refusal sends tool_end (exit code 1), appends the failed tool result and
// records it in the trajectory with 0 ms and its error kind. Ending the run
// sends the "error" event and throws nyx::Error with its text. The caller
// has counted the call and recorded it in the trajectory before.
async::Awaitable<ToolGuardOutcome> handle_tool_preflight_guard(
    std::shared_ptr<ExecutionLoopState> state, std::shared_ptr<const llm::ToolCall> call,
    ToolGuardSettings settings, rl_trajectory::RlTrajectoryRecorder trajectory,
    std::optional<std::string> session_id, std::optional<events::AgentEventSender> event_tx,
    async::CancellationToken cancel);

}  // namespace nyx::agent
