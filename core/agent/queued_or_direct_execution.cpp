/*
 * Decides how a tool call runs and turns whatever happens into a ToolOutcome. An uncancelled call
 * either goes straight to the executor or is wrapped in a ToolCommand and handed to the session's
 * lane queue. The queued path waits twice, first for the submission to yield a receiver and then
 * for the outcome on that receiver, and both waits race the same token. Cancellation, a closed
 * channel and a command failure each become a ToolExecutionError naming the tool; a JSON reply
 * goes on to the decoder.
 */
#include "core/agent/queued_or_direct_execution.hpp"

#include <memory>
#include <optional>
#include <type_traits>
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

// Either channel a submission hands back, raced with `token`: the lane's own
// outcome reads as the reply submit() would have given for it.
template <class T>
async::Awaitable<ToolOutcome> wait_for_outcome(std::string tool_name, async::oneshot::Receiver<T> receiver,
                                               async::CancellationToken token) {
  std::optional<queue::CommandReply> reply;
  {
    // The token wakes the parked receive itself: no source is spawned per call.
    auto raced = receiver.recv(std::move(token));
    auto r = co_await std::move(raced);
    // Index 0 means the token won the race; index 1 holds what the channel delivered, which may be
    // empty.
    if (r.index() == 0) {
      co_return ToolExecutionError{fmt::format("Tool '{}' cancelled while waiting in the queue", tool_name)};
    }
    // The two receiver types differ only here: a lane CommandResult is first translated by
    // reply_of, while a CommandReply is taken as it is. Everything below then works on one type.
    if constexpr (std::is_same_v<T, lane::CommandResult>) {
      reply = queue::SessionLaneQueue::reply_of(std::move(std::get<1>(r)));
    } else {
      reply = std::move(std::get<1>(r));
    }
  }
  // An empty reply means the sending side went away without an answer, so the call ends with an
  // error instead of waiting on.
  if (!reply) co_return ToolExecutionError{fmt::format("Queued tool '{}' result channel closed", tool_name)};
  if (auto* failure = std::get_if<queue::CommandFailure>(&*reply)) {
    co_return ToolExecutionError{fmt::format("Queued tool '{}' failed: {}", tool_name, failure->message)};
  }
  co_return decode_queued_tool_reply(tool_name, std::get<json::Value>(*reply));
}

}  // namespace

async::Awaitable<ToolOutcome> wait_for_queued_reply(std::string tool_name,
                                                    async::oneshot::Receiver<queue::CommandReply> receiver,
                                                    async::CancellationToken token) {
  return wait_for_outcome(std::move(tool_name), std::move(receiver), std::move(token));
}

// The loop is taken as a shared_ptr by value, so the coroutine frame keeps it alive for the whole
// run, even if the caller lets go of its own reference.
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
  // Copied out first because the context is moved or copied onwards below, while both queue waits
  // still need the token.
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
  // The tool name is copied into the command, not moved, because the submission and the later
  // error texts still use it. The arguments are moved, as this is their last use on the queued
  // path.
  auto command =
      std::make_unique<ToolCommand>(loop->config.tool_timeout_ms, tool_name, std::move(queued_context),
                                    std::move(arguments), loop->tool_executor, loop->config.clock);
  std::optional<queue::SessionLaneQueue::CallReceiver> submitted;
  // C++ forbids co_await inside a catch handler, so the exception's text is carried out of the
  // block and dealt with after it.
  std::optional<std::string> refusal;
  try {
    auto started = loop->command_queue->start_call_by_tool(tool_name, std::move(command));
    if (auto* at_once = std::get_if<queue::SessionLaneQueue::CallReceiver>(&started)) {
      // Submitted without waiting: no race with the token, so no child
      // coroutine whose end would be a second handler beside the command's.
      submitted.emplace(std::move(*at_once));
    } else {
      // The other alternative is a submission still in progress, which has to be awaited before
      // there is a receiver.
      auto submit = std::get<1>(std::move(started));
      auto raced = async::select_biased(token, std::move(submit));
      auto r = co_await std::move(raced);
      if (r.index() == 0) {
        co_return ToolExecutionError{
            fmt::format("Tool '{}' cancelled while waiting for queue submission", tool_name)};
      }
      submitted.emplace(std::move(std::get<1>(r)));
    }
  } catch (const std::exception& e) {
    refusal = e.what();
  }
  if (refusal) {
    // This call's own cancellation stays a cancellation.
    co_await async::throw_if_cancelled();
    co_return ToolExecutionError{fmt::format("Queued tool '{}' failed: {}", tool_name, *refusal)};
  }

  // The lane's outcome is awaited here rather than handed on by a task: a
  // task and a hand-off fewer per call.
  auto wait = std::visit(
      [&](auto& receiver) {
        // The visit picks the wait_for_outcome instance for the receiver's type. The arguments are
        // moved into that coroutine's own by-value parameters, so the awaitable does not depend on
        // the lambda's reference captures once the visit has returned.
        return wait_for_outcome(std::move(tool_name), std::move(receiver), std::move(token));
      },
      *submitted);
  co_return co_await std::move(wait);
}

}  // namespace nyx::agent
