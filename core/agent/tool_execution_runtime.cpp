// The entries of tool calls from outside a running tool: the model's and the
// host's.
#include <memory>
#include <utility>

#include "async/task.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/invocation_context.hpp"
#include "core/agent/scoped_tool_invoker.hpp"

namespace nyx::agent {
namespace {

// The call and its invoker share one copy of the loop.
async::Awaitable<NormalizedToolResult> invoke_model_tool_impl(
    std::shared_ptr<const AgentLoop> shared_loop, tools::ToolInvocation invocation,
    std::optional<std::string> session_id, std::optional<events::AgentEventSender> event_tx,
    async::CancellationToken cancel) {
  const AgentLoop& loop = *shared_loop;
  // The session and the sender are copied here because the invocation context below still needs
  // them.
  std::shared_ptr<tools::ToolInvoker> invoker =
      std::make_shared<ScopedToolInvoker>(shared_loop, session_id, event_tx);
  // A loop without a run id gets a fresh id from the host environment, so separate standalone
  // calls are not filed under one fixed name.
  std::string invocation_id = loop.run_id ? *loop.run_id : "standalone-" + loop.config.host_env->next_id();
  InvocationContext invocation_context =
      loop.invocation_context(std::move(invocation_id), std::move(session_id), event_tx, std::move(cancel));
  // Host trust is stripped after the loop's base context is bound, so whatever trust that context
  // carries does not reach a call the model chose.
  tools::ToolContext context =
      invocation_context.bind_tool_context(loop.base_tool_context()).without_host_trust();
  // The running tool finds the same invoker in its context, so calls it makes itself go through
  // the same loop, session and event sender.
  context = std::move(context).with_tool_invoker(invoker);
  // The awaitable is a named local, so the temporaries of this expression are gone before the
  // coroutine suspends.
  auto invoke = invoker->invoke(std::move(invocation), std::move(context));
  tools::ToolResult result = co_await std::move(invoke);
  co_return NormalizedToolResult::from_tool_result(std::move(result));
}

// Unlike the model's path, this starts from the context the caller supplies, leaves its trust as
// given and returns the tool's result without normalizing it.
async::Awaitable<tools::ToolResult> invoke_host_tool_impl(std::shared_ptr<const AgentLoop> loop,
                                                          tools::ToolInvocation invocation,
                                                          std::string session_id,
                                                          std::optional<events::AgentEventSender> event_tx,
                                                          async::CancellationToken cancel,
                                                          tools::ToolContext base_context) {
  // The session is copied first because the next statement moves it into the context.
  std::shared_ptr<tools::ToolInvoker> invoker =
      std::make_shared<ScopedToolInvoker>(std::move(loop), session_id, std::move(event_tx));
  tools::ToolContext context =
      std::move(base_context).with_session_id(std::move(session_id)).with_cancellation(std::move(cancel));
  // Marks the call as coming straight from the host; it is set before the context is moved on to
  // the invoker.
  context.host_direct = true;
  context = std::move(context).with_tool_invoker(invoker);
  auto invoke = invoker->invoke(std::move(invocation), std::move(context));
  co_return co_await std::move(invoke);
}

}  // namespace

// The invoker holds its own copy of the loop, so it may outlive this object, and members assigned
// here later do not show through it.
std::shared_ptr<tools::ToolInvoker> AgentLoop::scoped_tool_invoker(
    std::optional<std::string> session_id, std::optional<events::AgentEventSender> event_tx) const {
  return std::make_shared<ScopedToolInvoker>(std::make_shared<const AgentLoop>(*this), std::move(session_id),
                                             std::move(event_tx));
}

// This is a plain function, not a coroutine: the loop is copied when it is called, not when the
// result is awaited, so the awaitable does not depend on this object staying alive.
boost::asio::awaitable<NormalizedToolResult> AgentLoop::invoke_model_tool(
    tools::ToolInvocation invocation, std::optional<std::string> session_id,
    std::optional<events::AgentEventSender> event_tx, async::CancellationToken cancel) const {
  return invoke_model_tool(std::make_shared<const AgentLoop>(*this), std::move(invocation),
                           std::move(session_id), std::move(event_tx), std::move(cancel));
}

// For a caller that already shares the loop: no copy is made, and the handle moved into the
// coroutine keeps the loop alive until the call ends.
boost::asio::awaitable<NormalizedToolResult> AgentLoop::invoke_model_tool(
    std::shared_ptr<const AgentLoop> loop, tools::ToolInvocation invocation,
    std::optional<std::string> session_id, std::optional<events::AgentEventSender> event_tx,
    async::CancellationToken cancel) {
  return invoke_model_tool_impl(std::move(loop), std::move(invocation), std::move(session_id),
                                std::move(event_tx), std::move(cancel));
}

// Copies the loop at the time of the call, as the model's entry does.
boost::asio::awaitable<tools::ToolResult> AgentLoop::invoke_host_tool(
    tools::ToolInvocation invocation, std::string session_id,
    std::optional<events::AgentEventSender> event_tx, async::CancellationToken cancel,
    tools::ToolContext base_context) const {
  return invoke_host_tool_impl(std::make_shared<const AgentLoop>(*this), std::move(invocation),
                               std::move(session_id), std::move(event_tx), std::move(cancel),
                               std::move(base_context));
}

}  // namespace nyx::agent
