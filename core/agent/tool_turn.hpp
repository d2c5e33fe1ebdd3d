#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/events/agent_event_sender.hpp"
#include "core/llm/tool.hpp"

namespace nyx::agent {

struct AgentLoop;
struct ExecutionLoopState;

// One call of a sequential tool turn, from the model's call to its result in
// the history: count it, record it, pass the guards, run it through the
// model-tool entry, complete it (telemetry, verification report, recent
// signatures, trajectory), remember its outcome, send tool_end and append
// the tool-result message. Every call leaves exactly one result message.
// Fails only when a guard ends the run (the "error" event is then sent).
async::Awaitable<void> execute_sequential_tool_call(std::shared_ptr<const AgentLoop> loop,
                                                    llm::ToolCall model_call,
                                                    std::shared_ptr<ExecutionLoopState> state,
                                                    std::optional<events::AgentEventSender> event_tx,
                                                    std::optional<std::string> session_id, std::string prompt,
                                                    async::CancellationToken cancel_token);

// A turn's calls: one parallel write batch when they qualify, otherwise one
// after another in the model's order, stopping at the first call that fails
// the run (the calls after it are not run).
async::Awaitable<void> execute_tool_turn(std::shared_ptr<const AgentLoop> loop,
                                         std::vector<llm::ToolCall> calls,
                                         std::shared_ptr<ExecutionLoopState> state,
                                         std::optional<events::AgentEventSender> event_tx,
                                         std::optional<std::string> session_id, std::string prompt,
                                         async::CancellationToken cancel_token);

}  // namespace nyx::agent
