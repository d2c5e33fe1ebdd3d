/*
 * Runs the tool calls of one model turn, either as a parallel write batch or one at a time in the
 * model's order. A sequential call passes the guard first. If the guard answers it, the call ends
 * there; otherwise the tool runs and its result goes through completion, memory, the end event and
 * the history message, in that order. The calls share one ExecutionLoopState, so a later call
 * works with the counts, signatures and messages that earlier ones left.
 */
#include "core/agent/tool_turn.hpp"

#include <string_view>
#include <utility>
#include <variant>

#include "base/log.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/execution_state.hpp"
#include "core/agent/normalized_tool_result.hpp"
#include "core/agent/parallel_tool_runtime.hpp"
#include "core/agent/tool_completion_runtime.hpp"
#include "core/agent/tool_guard_runtime.hpp"
#include "core/agent/tool_memory_runtime.hpp"
#include "core/agent/tool_result_message.hpp"
#include "core/events/run_event_send.hpp"
#include "core/events/tool_error_kind.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_invocation.hpp"
#include "core/workspace/services.hpp"

namespace nyx::agent {
namespace {
constexpr std::string_view kToolTurnLogTarget = "nyx_code_core::agent::tool_turn";

// A call that ended because the caller stopped the run (or the call) says
// nothing about the tool: remembering it would teach later runs to avoid
// every tool that happened to be running when someone pressed stop.
bool stopped_by_caller(const NormalizedToolResult& result, const async::CancellationToken& run_token) {
  // The token is checked first because a tool cut short by a stopped run may report another error
  // kind or none. The kind check below covers a call that was cancelled while the run goes on.
  if (run_token.is_cancelled()) return true;
  return result.error_kind &&
         std::holds_alternative<events::ToolErrorKind::Cancelled>(result.error_kind->variant());
}
}  // namespace

async::Awaitable<void> execute_sequential_tool_call(std::shared_ptr<const AgentLoop> loop,
                                                    llm::ToolCall model_call,
                                                    std::shared_ptr<ExecutionLoopState> state,
                                                    std::optional<events::AgentEventSender> event_tx,
                                                    std::optional<std::string> session_id, std::string prompt,
                                                    async::CancellationToken cancel_token) {
  // The reference stays valid across each co_await because `loop` is a by-value parameter and
  // lives in the coroutine frame.
  const auto& trajectory = loop->config.trajectory_recorder;
  // Counted before the guard, so a call that the guard answers counts as well.
  state->tool_calls_count += 1;
  // Taken before the guard, so the duration given to complete_tool_call includes the time spent
  // there.
  const auto started = loop->config.clock->now();
  trajectory.record_tool_call(session_id.value_or(""), state->turn, model_call);
  NYX_LOG(Info, kToolTurnLogTarget, "Tool execution started", {"tool_name", model_call.name},
          {"tool_id", model_call.id});

  // The guard shares the call itself rather than a copy; the rest reads it there.
  const auto shared_call = std::make_shared<llm::ToolCall>(std::move(model_call));
  // model_call has been moved from; read the call through this reference from here on.
  llm::ToolCall& call = *shared_call;
  const ToolGuardOutcome guard =
      co_await handle_tool_preflight_guard(state, shared_call, ToolGuardSettings::of(loop->config),
                                           trajectory, session_id, event_tx, cancel_token);
  // The guard has already settled the call. Going on would run the tool anyway and leave a second
  // result message.
  if (guard == ToolGuardOutcome::Answered) co_return;

  // Id, name and arguments are copied, not moved, because completion, memory, the end event and
  // the history message still read the call.
  tools::ToolInvocation invocation{.id = call.id,
                                   .tool_name = call.name,
                                   .recent_tool_signatures = state->recent_tool_signatures(),
                                   .arguments = call.arguments,
                                   .origin = {tools::ToolInvocationOrigin::Agent{}}};
  auto invoke = AgentLoop::invoke_model_tool(loop, std::move(invocation), session_id, event_tx, cancel_token);
  NormalizedToolResult result = co_await std::move(invoke);

  complete_tool_call(*state, call, result, loop->config.clock->now() - started, trajectory, session_id);
  if (!stopped_by_caller(result, cancel_token)) {
    // Gets copies of the output and the channel, since both are needed again for the steps below.
    auto remember = remember_tool_result(loop->config.memory, call.name, result.output, result.exit_code,
                                         prompt, event_tx);
    co_await std::move(remember);
  }
  // Sent whatever the token says: a host sees an end for every tool start.
  auto end = events::send_run_event(event_tx, take_tool_end_event(call, result));
  co_await std::move(end);
  // Output and images are moved out only in this last step, because the earlier ones still read
  // the result.
  push_tool_result_message(*state, call.id, std::move(result.output), result.is_error,
                           std::move(result.images));
}

async::Awaitable<void> execute_tool_turn(std::shared_ptr<const AgentLoop> loop,
                                         std::vector<llm::ToolCall> calls,
                                         std::shared_ptr<ExecutionLoopState> state,
                                         std::optional<events::AgentEventSender> event_tx,
                                         std::optional<std::string> session_id, std::string prompt,
                                         async::CancellationToken cancel_token) {
  // A lone call is never a batch: no copy of the context to find that out.
  const bool as_batch = calls.size() >= 2 && [&] {
    // Owns the services that the raw `workspace` pointer leads into, so it must live until the
    // check returns. Without services the pointer is null.
    const tools::ToolContext base = loop->base_tool_context();
    const workspace::WorkspacePathResolver* workspace =
        base.workspace_services ? base.workspace_services->path_resolver.get() : nullptr;
    return can_run_parallel_write_batch(calls, workspace);
  }();
  if (as_batch) {
    // Moving the arguments is fine here because the co_return below keeps the loop from reading
    // them.
    auto batch = execute_parallel_write_batch(loop, std::move(calls), state, std::move(event_tx),
                                              std::move(session_id), std::move(cancel_token));
    co_await std::move(batch);
    co_return;
  }
  for (auto& call : calls) {
    // Channel, session id, prompt and token are copied for each call, as the next round needs them
    // again. Each call is awaited to its end before the next starts, and an exception leaves the
    // loop.
    auto one = execute_sequential_tool_call(loop, std::move(call), state, event_tx, session_id, prompt,
                                            cancel_token);
    co_await std::move(one);
  }
}

}  // namespace nyx::agent
