/*
 * Stamps one invocation's identity, event channels and cancellation token onto the tool contexts
 * and loops that work for it. AgentLoop makes the context, with_agent_events may add the run's
 * channels, and the bind calls then write them into copies.
 */
#include "core/agent/invocation_context.hpp"

#include "core/agent/agent_loop.hpp"

namespace nyx::agent {

InvocationContext::InvocationContext(std::string id, std::string session, async::CancellationToken cancel,
                                     std::optional<events::AgentEventSender> events,
                                     std::shared_ptr<budget::BudgetGuard> guard)
    : invocation_id(std::move(id)),
      session_id(std::move(session)),
      cancel_token(std::move(cancel)),
      event_tx(std::move(events)),
      budget_guard(std::move(guard)) {}

InvocationContext InvocationContext::with_agent_events(async::broadcast::Sender<events::AgentEvent> tx,
                                                       tools::AgentEventBarrier barrier) && {
  agent_event_tx = std::move(tx);
  event_barrier = std::move(barrier);
  return std::move(*this);
}

// Works on its own copy of the context. Values this invocation lacks leave the context's own in
// place, except for the token, which is always replaced so that cancelling the invocation reaches
// its tools.
tools::ToolContext InvocationContext::bind_tool_context(tools::ToolContext context) const {
  if (!session_id.empty()) context.session_id = session_id;
  if (agent_event_tx) context = std::move(context).with_agent_event_tx(*agent_event_tx);
  if (event_barrier) context.agent_event_barrier = *event_barrier;
  context.cancellation = cancel_token;
  return context;
}

AgentLoop InvocationContext::bind_agent_loop(const AgentLoop& loop) const {
  AgentLoop copy = loop;
  // The copied loop still shares the original's const tool context, so a new one is built and only
  // the copy's pointer is changed.
  copy.tool_context = std::make_shared<const tools::ToolContext>(bind_tool_context(loop.base_tool_context()));
  return copy;
}

InvocationContext AgentLoop::invocation_context(std::string id, std::optional<std::string> session_id,
                                                std::optional<events::AgentEventSender> event_tx,
                                                async::CancellationToken cancel_token) const {
  return InvocationContext(std::move(id), session_id.value_or(""), std::move(cancel_token),
                           std::move(event_tx), config.budget_guard);
}

}  // namespace nyx::agent
