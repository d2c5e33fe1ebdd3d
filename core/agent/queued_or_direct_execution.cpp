#include "core/agent/queued_or_direct_execution.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "async/own_cancellation.hpp"
#include "async/select.hpp"
#include "core/agent/execute_tool_with_deadline.hpp"
#include "core/agent/queued_tool_reply.hpp"
#include "core/agent/tool_command.hpp"
#include "core/queue/session_lane_queue.hpp"

namespace nyx::agent {

namespace {

ToolOutcome settle_queued_reply(const std::string& tool_name, std::optional<queue::CommandReply> reply) {
  if (!reply) return ToolExecutionError{fmt::format("Queued tool '{}' result channel closed", tool_name)};
  if (auto* failure = std::get_if<queue::CommandFailure>(&*reply)) {
    return ToolExecutionError{fmt::format("Queued tool '{}' failed: {}", tool_name, failure->message)};
  }
  return decode_queued_tool_reply(tool_name, std::get<json::Value>(*reply));
}

ToolExecutionError cancelled_in_queue(const std::string& tool_name) {
  return ToolExecutionError{fmt::format("Tool '{}' cancelled while waiting in the queue", tool_name)};
}

// The lane's outcome awaited here rather than handed on by a task: a task
// and a hand-off fewer per call.
async::Awaitable<ToolOutcome> wait_for_lane_reply(std::string tool_name,
                                                  queue::SessionLaneQueue::LaneReceiver receiver,
                                                  async::CancellationToken token) {
  std::optional<lane::CommandResult> outcome;
  {
    auto raced = receiver.recv(std::move(token));
    auto r = co_await std::move(raced);
    if (r.index() == 0) co_return cancelled_in_queue(tool_name);
    outcome = std::move(std::get<1>(r));
  }
  co_return settle_queued_reply(tool_name, queue::SessionLaneQueue::reply_of(std::move(outcome)));
}

}  // namespace

async::Awaitable<ToolOutcome> wait_for_queued_reply(std::string tool_name,
                                                    async::oneshot::Receiver<queue::CommandReply> receiver,
                                                    async::CancellationToken token) {
  std::optional<queue::CommandReply> reply;
  {
    // The token wakes the parked receive itself: no source is spawned per call.
    auto raced = receiver.recv(std::move(token));
    auto r = co_await std::move(raced);
    if (r.index() == 0) co_return cancelled_in_queue(tool_name);
    reply = std::move(std::get<1>(r));
  }
  co_return settle_queued_reply(tool_name, std::move(reply));
}

async::Awaitable<ToolOutcome> execute_tool_timed(std::shared_ptr<const AgentLoop> loop, std::string tool_name,
                                                 json::Value arguments, tools::ToolContext context) {
  auto run = execute_tool_with_deadline(loop->tool_executor, std::move(tool_name), std::move(arguments),
                                        std::move(context), loop->config.tool_timeout_ms, loop->config.clock);
  co_return co_await std::move(run);
}

async::Awaitable<ToolOutcome> execute_tool_queued_or_direct_inner(std::shared_ptr<const AgentLoop> loop,
                                                                  std::string tool_name,
                                                                  json::Value arguments,
                                                                  tools::ToolContext context) {
  async::CancellationToken token = context.cancellation;
  if (token.is_cancelled())
    co_return ToolExecutionError{fmt::format("Tool '{}' cancelled by caller", tool_name)};
  if (context.queue_dispatched || !loop->command_queue) {
    auto run =
        execute_tool_timed(std::move(loop), std::move(tool_name), std::move(arguments), std::move(context));
    co_return co_await std::move(run);
  }

  tools::ToolContext queued_context = context;
  queued_context.queue_dispatched = true;
  auto command =
      std::make_unique<ToolCommand>(loop->config.tool_timeout_ms, tool_name, std::move(queued_context),
                                    std::move(arguments), loop->tool_executor, loop->config.clock);
  std::optional<queue::SessionLaneQueue::CallReceiver> submitted;
  std::optional<std::string> refusal;
  try {
    auto submit = loop->command_queue->submit_call_by_tool(tool_name, std::move(command));
    auto raced = async::select_biased(token, std::move(submit));
    auto r = co_await std::move(raced);
    if (r.index() == 0) {
      co_return ToolExecutionError{
          fmt::format("Tool '{}' cancelled while waiting for queue submission", tool_name)};
    }
    submitted.emplace(std::move(std::get<1>(r)));
  } catch (const std::exception& e) {
    refusal = e.what();
  }
  if (refusal) {
    // This call's own cancellation stays a cancellation.
    co_await async::throw_if_cancelled();
    co_return ToolExecutionError{fmt::format("Queued tool '{}' failed: {}", tool_name, *refusal)};
  }

  if (auto* replies = std::get_if<async::oneshot::Receiver<queue::CommandReply>>(&*submitted)) {
    auto wait = wait_for_queued_reply(std::move(tool_name), std::move(*replies), std::move(token));
    co_return co_await std::move(wait);
  }
  auto wait = wait_for_lane_reply(std::move(tool_name),
                                  std::get<queue::SessionLaneQueue::LaneReceiver>(std::move(*submitted)),
                                  std::move(token));
  co_return co_await std::move(wait);
}

}  // namespace nyx::agent
