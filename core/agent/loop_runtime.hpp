#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"

namespace nyx::agent {

struct AgentLoop;
struct ExecutionLoopState;

// Appended as a user message before the reserved finalization turn.
inline constexpr std::string_view kToolBudgetMessage =
    "Tool-use budget reached. Stop gathering evidence and return the best complete final answer now using "
    "only "
    "the tool results already present. Do not call any tool.";

// The run's error when the finalization turn still asks for a tool.
std::string finalization_tool_call_error(std::size_t max_tool_rounds);

// Saves the state after a tool turn when the loop has a checkpoint sink and a
// run id; the sink logs its own failures, so this never fails.
async::Awaitable<void> persist_loop_checkpoint(std::shared_ptr<const AgentLoop> loop,
                                               std::shared_ptr<const ExecutionLoopState> state,
                                               std::uint64_t turn, std::optional<std::string> session_id);

}  // namespace nyx::agent
