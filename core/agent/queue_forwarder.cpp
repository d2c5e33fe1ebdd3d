#include "core/agent/queue_forwarder.hpp"

#include <variant>

#include "async/broadcast.hpp"
#include "async/runtime.hpp"
#include "async/select.hpp"

namespace nyx::agent {

namespace {

async::Awaitable<void> forward_queue_events(async::broadcast::Receiver<events::AgentEvent> rx,
                                            async::mpsc::Sender<events::AgentEvent> tx,
                                            async::CancellationToken cancel) {
  for (;;) {
    // Neither source has priority over the other.
    auto received = rx.recv();
    auto next = async::select_random(cancel, std::move(received));
    auto r = co_await std::move(next);
    if (r.index() == 0) co_return;
    auto& outcome = std::get<1>(r);
    auto* event = std::get_if<events::AgentEvent>(&outcome);
    if (event == nullptr) co_return;  // lagged or closed

    // A full run channel is waited on like the loop waits, but not past
    // the run's cancellation.
    auto sent = tx.send(std::move(*event));
    auto delivery = async::select_biased(cancel, std::move(sent));
    auto d = co_await std::move(delivery);
    if (d.index() == 0 || !std::get<1>(d)) co_return;
  }
}

}  // namespace

QueueEventForwarder QueueEventForwarder::start(
    std::shared_ptr<queue::SessionLaneQueue> command_queue,
    std::optional<async::mpsc::Sender<events::AgentEvent>> event_tx, async::CancellationToken cancel_token) {
  if (!command_queue || !event_tx) return QueueEventForwarder();
  auto rx = command_queue->subscribe_events();
  auto work = forward_queue_events(std::move(rx), std::move(*event_tx), std::move(cancel_token));
  return QueueEventForwarder(async::spawn(std::move(work)));
}

}  // namespace nyx::agent
