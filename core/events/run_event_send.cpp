/*
 * Sends one event on a run's channel if it has one, in one form whose wait a token can end and one
 * that takes no token.
 */
#include "core/events/run_event_send.hpp"

#include <utility>
#include <vector>

#include "async/send_all.hpp"

namespace nyx::events {

async::Awaitable<void> send_run_event(std::optional<AgentEventSender> tx, AgentEvent event,
                                      async::CancellationToken cancel) {
  if (!tx) co_return;
  // send_all takes a list, so the single event is wrapped in one.
  std::vector<AgentEvent> one;
  one.push_back(std::move(event));
  auto send = async::send_all(std::move(one), *tx, std::move(cancel));
  co_await std::move(send);
}

async::Awaitable<void> send_run_event(std::optional<AgentEventSender> tx, AgentEvent event) {
  if (!tx) co_return;
  co_await tx->send(std::move(event));  // a reader gone never fails the run
}

}  // namespace nyx::events
