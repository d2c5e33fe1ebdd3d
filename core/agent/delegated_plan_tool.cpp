/*
 * Sends a tool call made by the runtime through AgentLoop::invoke_model_tool and brackets it with
 * records. One llm::ToolCall, built first, supplies the id and name for the invocation, both
 * trajectory records and the end event, so the four can be matched. The order is fixed: call
 * record, invocation, result record, event, return.
 */
#include "core/agent/delegated_plan_tool.hpp"

#include <chrono>
#include <utility>

#include "base/ids/uuid.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/tool_completion_runtime.hpp"
#include "core/events/run_event_send.hpp"
#include "core/tools/tool_invocation.hpp"

namespace nyx::agent {

// The parameters are taken by value because the coroutine frame must own them across its
// suspensions.
async::Awaitable<NormalizedToolResult> execute_delegated_plan_tool(
    std::shared_ptr<const AgentLoop> loop, std::string tool_name, json::Value arguments,
    std::optional<std::string> session_id, std::optional<events::AgentEventSender> event_tx,
    async::CancellationToken cancel_token) {
  const auto& trajectory = loop->config.trajectory_recorder;
  // The trajectory gets an empty string for a missing session, while the invocation still receives
  // the optional itself.
  const std::string sid = session_id.value_or("");
  const llm::ToolCall call{
      .id = "plan-" + tool_name + "-" + ids::uuid_v4(), .name = tool_name, .arguments = arguments};
  trajectory.record_tool_call(sid, 0, call);
  // Started before the invocation, so the recorded duration includes time spent waiting at the
  // entry, not just the tool's own run.
  const auto started = loop->config.clock->now();

  tools::ToolInvocation invocation{.id = call.id,
                                   .tool_name = call.name,
                                   .recent_tool_signatures = {},
                                   .arguments = arguments,
                                   .origin = {tools::ToolInvocationOrigin::Agent{}}};
  auto invoke = AgentLoop::invoke_model_tool(loop, std::move(invocation), session_id, event_tx, cancel_token);
  NormalizedToolResult result = co_await std::move(invoke);

  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(loop->config.clock->now() - started);
  std::optional<std::string> error_kind;
  if (result.error_kind) error_kind = result.error_kind->debug_text();
  trajectory.record_tool_result(sid, 0, call.id, call.name, result.output, result.exit_code,
                                static_cast<std::uint64_t>(elapsed.count()), result.metadata, error_kind);
  // Sending can suspend and depends on the cancel token, so the result is recorded before it.
  auto end = events::send_run_event(event_tx, tool_end_event(call, result), cancel_token);
  co_await std::move(end);
  co_return result;
}

}  // namespace nyx::agent
