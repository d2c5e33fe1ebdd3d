/*
 * Runs the forwarder on a real runtime between a session queue's broadcast and a run's channel,
 * and checks when it starts, what it passes on and what ends it. Tests publish through the queue's
 * event sender and read from the run's receiver. Since the task runs on other threads, they wait
 * for its effects before asserting.
 */
#include "core/agent/queue_forwarder.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "core/events/run_event_send.hpp"

namespace nyx::agent {
namespace {

events::AgentEvent alert(std::string message) {
  return events::QueueAlert{"info", "depth", std::move(message)};
}

// Falls back to the tag for other events, so an unexpected one shows up readably in a failed
// comparison.
std::string message_of(const events::AgentEvent& e) {
  const auto* a = e.get_if<events::QueueAlert>();
  return a ? a->message : std::string(e.tag());
}

class QueueForwarderTest : public ::testing::Test {
 protected:
  // Worker threads keep the forwarder moving while the test thread spins outside block_on.
  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<queue::SessionLaneQueue> queue = std::make_shared<queue::SessionLaneQueue>(
      "s", queue::SessionQueueConfig{}, async::broadcast::channel<events::AgentEvent>(4), nullptr);

  QueueEventForwarder start(std::optional<events::AgentEventSender> tx, async::CancellationToken token,
                            std::shared_ptr<queue::SessionLaneQueue> q) {
    // The forwarder spawns on the current runtime, so it has to be started from inside block_on.
    // Its subscription exists on return, so events sent afterwards are not missed.
    return rt.block_on([](std::shared_ptr<queue::SessionLaneQueue> q,
                          std::optional<events::AgentEventSender> tx,
                          async::CancellationToken t) -> async::Awaitable<QueueEventForwarder> {
      co_return QueueEventForwarder::start(std::move(q), std::move(tx), std::move(t));
    }(std::move(q), std::move(tx), std::move(token)));
  }

  // Waits until the forwarder's task has ended on its own.
  void await_end(const QueueEventForwarder& f) {
    while (!f.finished()) std::this_thread::yield();
  }
};

TEST_F(QueueForwarderTest, NoTaskWithoutAQueueOrARunChannel) {
  auto [tx, rx] = async::mpsc::channel<events::AgentEvent>(8);
  EXPECT_FALSE(start(tx, async::CancellationToken(), nullptr).has_task());
  EXPECT_FALSE(start(std::nullopt, async::CancellationToken(), queue).has_task());
  EXPECT_EQ(queue->event_sender().receiver_count(), 0u);
}

TEST_F(QueueForwarderTest, OnlyEventsPublishedDuringTheRunReachIt) {
  auto [tx, rx] = async::mpsc::channel<events::AgentEvent>(8);
  queue->event_sender().send(alert("before"));  // nobody subscribed: dropped
  async::CancellationToken run;
  {
    auto forwarder = start(tx, run, queue);
    ASSERT_TRUE(forwarder.has_task());
    queue->event_sender().send(alert("during 1"));
    queue->event_sender().send(alert("during 2"));
    // Both events are received before the forwarder is destroyed, which could otherwise lose one
    // still on its way.
    EXPECT_EQ(message_of(*rt.block_on(rx.recv())), "during 1");
    EXPECT_EQ(message_of(*rt.block_on(rx.recv())), "during 2");
  }
  // The run ended: its forwarder is gone and, once the task has wound down,
  // so is its subscription.
  while (queue->event_sender().receiver_count() != 0) std::this_thread::yield();
  queue->event_sender().send(alert("after"));
  // Empty, since the test still holds its own sender and the channel stays open.
  EXPECT_EQ(rx.try_recv().status, async::mpsc::RecvStatus::Empty);
}

TEST_F(QueueForwarderTest, EndsOnCancellationOnAGoneConsumerAndOnLag) {
  {
    auto [tx, rx] = async::mpsc::channel<events::AgentEvent>(8);
    async::CancellationToken run;
    auto forwarder = start(tx, run, queue);
    run.cancel();
    await_end(forwarder);
  }
  {
    auto [tx, rx] = async::mpsc::channel<events::AgentEvent>(8);
    auto forwarder = start(tx, async::CancellationToken(), queue);
    rx.close();
    // The forwarder meets the closed receiver only when it sends, so it needs an event to end.
    queue->event_sender().send(alert("unwanted"));
    await_end(forwarder);
  }
  {
    // The run's channel is full, so the forwarder can hold at most one event
    // while the burst behind it overruns the broadcast of 4: it lags and stops.
    auto [tx, rx] = async::mpsc::channel<events::AgentEvent>(1);
    ASSERT_TRUE(tx.try_send(alert("run's own")));
    auto forwarder = start(tx, async::CancellationToken(), queue);
    // At most burst 0 is taken and held at the full channel. The seven events behind it exceed the
    // four the broadcast keeps, so the next receive reports lag.
    for (int i = 0; i < 8; ++i) queue->event_sender().send(alert("burst " + std::to_string(i)));
    EXPECT_EQ(message_of(*rt.block_on(rx.recv())), "run's own");
    await_end(forwarder);
    queue->event_sender().send(alert("later"));
    std::vector<std::string> passed_on;
    for (auto r = rx.try_recv(); r.value; r = rx.try_recv()) passed_on.push_back(message_of(*r.value));
    // Timing decides between none and one: none if the burst had overrun the broadcast before the
    // first receive.
    EXPECT_LE(passed_on.size(), 1u);
    if (!passed_on.empty()) EXPECT_EQ(passed_on[0], "burst 0");
  }
}

}  // namespace
}  // namespace nyx::agent
