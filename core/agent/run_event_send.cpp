/*
 * Puts one event on a run's channel, if it has one; one overload also stops waiting when a token
 * is cancelled.
 */
#include "core/agent/run_event_send.hpp"

#include <vector>

#include "async/send_all.hpp"

namespace nyx::agent {

async::Awaitable<void> send_run_event(std::optional<AgentEventSender> tx, events::AgentEvent event,
                                      async::CancellationToken cancel) {
  if (!tx) co_return;
  std::vector<events::AgentEvent> one;
  one.push_back(std::move(event));
  co_await async::send_all(one, *tx, cancel);
}

// No token here, so only the send itself ends the wait.
async::Awaitable<void> send_run_event(std::optional<AgentEventSender> tx, events::AgentEvent event) {
  if (!tx) co_return;
  co_await tx->send(std::move(event));  // a reader gone never fails the run
}

}  // namespace nyx::agent
