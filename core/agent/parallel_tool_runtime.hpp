#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/events/agent_event_sender.hpp"
#include "core/llm/tool.hpp"
#include "core/ordered_parallel/ordered_parallel_result.hpp"
#include "core/tools/tool_result.hpp"

namespace nyx::workspace {
class WorkspacePathResolver;
}

namespace nyx::agent {

struct AgentLoop;
struct ExecutionLoopState;

// True exactly for the write tools whose calls may run side by side when
// they name different files: "edit_file", "write_file", "create_file",
// "append_to_file", "replace_in_file" (case-sensitive).
bool is_parallel_safe_write(std::string_view tool_name);

// Whether a turn's calls may run as one parallel write batch: at least two,
// every one a parallel-safe write with a string "path" argument, and no two
// naming the same file as `workspace` resolves them (links followed, so "a",
// "./a" and a link to "a" are one file). Without a workspace, or when a path
// does not resolve, the turn stays sequential.
bool can_run_parallel_write_batch(std::span<const llm::ToolCall> calls,
                                  const workspace::WorkspacePathResolver* workspace);

// Runs a qualifying turn's calls side by side, at most max_parallel_tasks at
// once, each through one shared scoped invoker (gate, hooks, budget and
// time-out still apply per call). Once every call has ended, in call order:
// count it, collect its verification report, send tool_end and append its
// result message. A call whose branch threw or could not be joined gets a
// failed result with the runner's text. No guards, trajectory, signatures or
// memories. Never fails.
async::Awaitable<void> execute_parallel_write_batch(std::shared_ptr<const AgentLoop> loop,
                                                    std::vector<llm::ToolCall> calls,
                                                    std::shared_ptr<ExecutionLoopState> state,
                                                    std::optional<events::AgentEventSender> event_tx,
                                                    std::optional<std::string> session_id,
                                                    async::CancellationToken cancel_token);

// What one branch of the batch gave, under its call's index.
using ParallelWriteOutcome = ordered_parallel::OrderedParallelResult<tools::ToolResult>;

// The batch's second half, once every branch has ended: in call order, count
// each call, collect its verification report, send its tool_end and append
// its result message. Each call takes the outcome carrying its index; one
// that threw or could not be joined (or a call left without an outcome)
// gives a failed result: "parallel tool execution failed: {}" with the
// runner's text, and the retry hint. The tool_end events wait for room also
// in a cancelled run: a host sees an end for every start.
async::Awaitable<void> apply_parallel_write_results(std::vector<llm::ToolCall> calls,
                                                    std::vector<ParallelWriteOutcome> outcomes,
                                                    std::shared_ptr<ExecutionLoopState> state,
                                                    std::optional<events::AgentEventSender> event_tx);

}  // namespace nyx::agent
