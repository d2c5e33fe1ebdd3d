#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "async/clock.hpp"
#include "async/task.hpp"
#include "base/json/value.hpp"
#include "core/agent/tool_outcome.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_executor.hpp"

namespace nyx::agent {

// How long a tool that lost to a cancellation or a time-out may go on before
// its call is abandoned.
inline constexpr std::chrono::milliseconds kToolWindDownGrace{500};

// Runs one tool under the context's token and, when given, a time-out of
// `timeout_ms` on `clock`. The tool gets a child token, so stopping it leaves
// the caller's token alone. A cancellation or time-out cancels the child,
// waits at most the grace for the tool and gives a failed result of kind
// cancelled or timeout; whatever the tool returns in the grace is dropped.
// An error of the executor comes back as the outcome's error.
async::Awaitable<ToolOutcome> execute_tool_with_deadline(std::shared_ptr<const tools::ToolExecutor> executor,
                                                         std::string tool_name, json::Value arguments,
                                                         tools::ToolContext context,
                                                         std::optional<std::uint64_t> timeout_ms,
                                                         std::shared_ptr<async::Clock> clock);

// "Tool '{}' cancelled by caller", kind cancelled, exit code 1.
tools::ToolResult tool_cancelled_by_caller(const std::string& tool_name);

}  // namespace nyx::agent
