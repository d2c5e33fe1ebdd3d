#pragma once

#include <memory>
#include <string>

#include "async/oneshot.hpp"
#include "async/task.hpp"
#include "base/json/value.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/tool_outcome.hpp"
#include "core/queue/command_reply.hpp"
#include "core/tools/tool_context.hpp"

namespace nyx::agent {

// The call on the direct road: the loop's executor under the loop's tool
// time-out and clock.
async::Awaitable<ToolOutcome> execute_tool_timed(std::shared_ptr<const AgentLoop> loop, std::string tool_name,
                                                 json::Value arguments, tools::ToolContext context);

// Runs an allowed call through the session's lane queue, or directly when the
// loop has no queue or the call already runs inside a queued command (a
// queued tool must not wait on its own lane). Every wait on the queue is
// raced with the context's token, the token polled first.
async::Awaitable<ToolOutcome> execute_tool_queued_or_direct_inner(std::shared_ptr<const AgentLoop> loop,
                                                                  std::string tool_name,
                                                                  json::Value arguments,
                                                                  tools::ToolContext context);

// The wait for a queued call's reply, raced with `token` (polled first), and
// the reply's decoding. A call cancelled here stays in the queue; its command
// sees the fired token when it runs.
async::Awaitable<ToolOutcome> wait_for_queued_reply(std::string tool_name,
                                                    async::oneshot::Receiver<queue::CommandReply> receiver,
                                                    async::CancellationToken token);

}  // namespace nyx::agent
