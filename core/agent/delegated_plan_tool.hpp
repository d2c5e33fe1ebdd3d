#pragma once

#include <memory>
#include <optional>
#include <string>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "base/json/value.hpp"
#include "core/agent/normalized_tool_result.hpp"
#include "core/events/agent_event_sender.hpp"

namespace nyx::agent {

struct AgentLoop;

// A delegation the runtime makes itself (a plan step or an automatic hand-off
// to child agents), made to look like a model's call downstream: its own id
// "plan-{tool}-{uuid}", the model-tool entry (gate, budget, queue, time-out),
// a tool call and a tool result in the trajectory at turn 0 and a tool_end
// event. Adds nothing to any history. Every failure is in the result.
async::Awaitable<NormalizedToolResult> execute_delegated_plan_tool(
    std::shared_ptr<const AgentLoop> loop, std::string tool_name, json::Value arguments,
    std::optional<std::string> session_id, std::optional<events::AgentEventSender> event_tx,
    async::CancellationToken cancel_token);

}  // namespace nyx::agent
