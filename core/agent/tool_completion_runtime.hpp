#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/agent/normalized_tool_result.hpp"
#include "core/events/agent_event_kinds.hpp"
#include "core/llm/tool.hpp"
#include "core/rl_trajectory/recorder.hpp"

namespace nyx::agent {

struct ExecutionLoopState;

// The bookkeeping after a call ran: the tool telemetry, a verification report
// found in the result's metadata, the call's outcome among the recent
// signatures (which the duplicate guard reads) and the trajectory's result
// record with the elapsed time in whole milliseconds and the error kind in
// its debug form. `elapsed` runs from the call's start, its guards included.
void complete_tool_call(ExecutionLoopState& state, const llm::ToolCall& call,
                        const NormalizedToolResult& result, std::chrono::nanoseconds elapsed,
                        const rl_trajectory::RlTrajectoryRecorder& trajectory,
                        const std::optional<std::string>& session_id);

// The tool_end event of an executed call: the call's id, name and arguments
// with the result's output, exit code, metadata and error kind.
events::ToolEnd tool_end_event(const llm::ToolCall& call, const NormalizedToolResult& result);
// The same for a caller done with the call's arguments and the result's
// metadata and error kind: the event takes them, leaving them empty. The id,
// the name and the output, which the history still reads, are copied.
events::ToolEnd take_tool_end_event(llm::ToolCall& call, NormalizedToolResult& result);

}  // namespace nyx::agent
