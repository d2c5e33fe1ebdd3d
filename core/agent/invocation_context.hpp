#pragma once

#include <memory>
#include <optional>
#include <string>

#include "async/broadcast.hpp"
#include "async/cancellation_token.hpp"
#include "core/budget/budget_guard.hpp"
#include "core/events/agent_event.hpp"
#include "core/events/agent_event_sender.hpp"
#include "core/tools/agent_event_barrier.hpp"
#include "core/tools/tool_context.hpp"

namespace nyx::agent {

struct AgentLoop;

// One invocation of the agent (a run, a model call, a single tool call): who
// it is, how it is stopped, where its events go and which budget watches it.
// Made once, then stamped onto the tool contexts and loop copies that do the
// work. Holds only shared handles.
struct InvocationContext {
  std::string invocation_id;  // the run id for a session's run
  std::string session_id;     // empty when the invocation has no session
  async::CancellationToken cancel_token;
  // The channel the loop and the model client write to.
  std::optional<events::AgentEventSender> event_tx;
  // What tools receive so that their own events reach the same run in order;
  // absent until with_agent_events.
  std::optional<async::broadcast::Sender<events::AgentEvent>> agent_event_tx;
  std::optional<tools::AgentEventBarrier> event_barrier;
  std::shared_ptr<budget::BudgetGuard> budget_guard;

  InvocationContext(std::string id, std::string session, async::CancellationToken cancel,
                    std::optional<events::AgentEventSender> events,
                    std::shared_ptr<budget::BudgetGuard> guard);

  // The context with the run's event broadcast and barrier set (the former
  // ones dropped).
  InvocationContext with_agent_events(async::broadcast::Sender<events::AgentEvent> tx,
                                      tools::AgentEventBarrier barrier) &&;

  // `context` with this invocation's session id (when it has one), event
  // broadcast and barrier (when set) and, always, its token.
  tools::ToolContext bind_tool_context(tools::ToolContext context) const;
  // A copy of `loop` whose tool context (its base one when it had none) is
  // bound to this invocation; the loop given is left alone.
  AgentLoop bind_agent_loop(const AgentLoop& loop) const;
};

}  // namespace nyx::agent
