#include "async/oneshot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "async/timeout.hpp"

namespace nyx::async {
namespace {

using namespace std::chrono_literals;

TEST(Oneshot, ValueSentFromAnotherThreadWakesTheReceiver) {
  Runtime rt({.worker_threads = 1});
  auto [tx, rx] = oneshot::channel<std::string>();
  auto h = rt.spawn(rx.recv());
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(tx.send("answer"));
  });
  EXPECT_EQ(rt.block_on(h.join()), "answer");
  sender.join();
}

TEST(Oneshot, DroppedSenderEndsTheWaitEmpty) {
  Runtime rt({.worker_threads = 1});
  auto [tx, rx] = oneshot::channel<int>();
  auto h = rt.spawn(rx.recv());
  { auto gone = std::move(tx); }
  EXPECT_EQ(rt.block_on(h.join()), std::nullopt);
}

TEST(Oneshot, SendToADroppedReceiverFails) {
  auto [tx, rx] = oneshot::channel<int>();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1));
}

TEST(Oneshot, TimedOutReceiveThenLateSend) {
  Runtime rt({.worker_threads = 1});
  auto [tx, rx] = oneshot::channel<int>();
  EXPECT_FALSE(rt.block_on(with_timeout(10ms, rx.recv())).has_value());
  EXPECT_TRUE(tx.send(4));  // the receiver still exists
  EXPECT_EQ(rx.try_recv(), 4);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(OneshotRecvFor, ValueOrDroppedSenderAlreadyThereWinsEvenAtZero) {
  Runtime rt({.worker_threads = 1});
  auto clock = std::make_shared<ManualClock>();
  auto [tx, rx] = oneshot::channel<int>();
  EXPECT_TRUE(tx.send(7));
  auto got = rt.block_on(rx.recv_for(clock, 0ms));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 7);

  auto [tx2, rx2] = oneshot::channel<int>();
  { auto gone = std::move(tx2); }
  auto dropped = rt.block_on(rx2.recv_for(clock, 0ms));
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(*dropped, std::nullopt);
}

TEST(OneshotRecvFor, ManualClockDecidesTheTimeOutAndALateSendStaysForTheReceiver) {
  Runtime rt({.worker_threads = 1});
  auto clock = std::make_shared<ManualClock>();
  auto [tx, rx] = oneshot::channel<int>();
  auto h = rt.spawn(rx.recv_for(clock, 30s));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(29s);
  // Short of the deadline the alarm is still set: a ring removes it at once.
  EXPECT_EQ(clock->sleepers(), 1u);
  clock->advance(1s);
  EXPECT_FALSE(rt.block_on(h.join()).has_value());
  EXPECT_TRUE(clock->wait_for_no_sleepers());
  EXPECT_TRUE(tx.send(4));
  EXPECT_EQ(rx.try_recv(), 4);
}

TEST(OneshotRecvFor, ValueBeforeTheDeadlineWithdrawsTheAlarm) {
  Runtime rt({.worker_threads = 2});
  auto clock = std::make_shared<ManualClock>();
  auto [tx, rx] = oneshot::channel<std::string>();
  auto h = rt.spawn(rx.recv_for(clock, 30s));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_TRUE(tx.send("answer"));
  auto got = rt.block_on(h.join());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "answer");
  EXPECT_TRUE(clock->wait_for_no_sleepers());
}

TEST(OneshotRecvFor, CancellingTheCallerWithdrawsTheAlarm) {
  Runtime rt({.worker_threads = 2});
  auto clock = std::make_shared<ManualClock>();
  auto [tx, rx] = oneshot::channel<int>();
  auto h = rt.spawn(rx.recv_for(clock, 30s));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  rt.block_on(h.abort());
  EXPECT_TRUE(rt.block_on(h.join_result()).aborted());
  EXPECT_TRUE(clock->wait_for_no_sleepers());
  EXPECT_TRUE(tx.send(1));  // the receiver itself is still there
}

// The real clock shares one timer per pool: a shorter wait that starts after
// a longer one must still end at its own deadline.
TEST(OneshotRecvFor, RealClockEndsAShortWaitBehindALongOne) {
  // One worker runs the tasks in spawn order, so the long alarm is set first.
  Runtime rt({.worker_threads = 1});
  auto [long_tx, long_rx] = oneshot::channel<int>();
  auto [short_tx, short_rx] = oneshot::channel<int>();
  auto long_wait = rt.spawn(long_rx.recv_for(1h));
  auto short_wait = rt.spawn(short_rx.recv_for(1ms));
  EXPECT_FALSE(rt.block_on(short_wait.join()).has_value());
  EXPECT_TRUE(long_tx.send(3));
  auto got = rt.block_on(long_wait.join());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 3);
  EXPECT_TRUE(short_tx.send(1));
  EXPECT_EQ(short_rx.try_recv(), 1);
}

// Resuming here runs the receiver before send_here returns; a plain send
// queues it behind the sending handler.
TEST(Oneshot, SendHereResumesTheReceiverInlineOnItsWorker) {
  Runtime rt({.worker_threads = 1});
  for (bool here : {true, false}) {
    auto [tx, rx] = oneshot::channel<int>();
    auto resumed = std::make_shared<std::atomic<bool>>(false);
    auto wait = [](oneshot::Receiver<int> rx, std::shared_ptr<std::atomic<bool>> resumed) -> Awaitable<int> {
      auto v = co_await rx.recv();
      *resumed = true;
      co_return v.value_or(-1);
    };
    auto h = rt.spawn(wait(std::move(rx), resumed));
    // The task has parked once a handler queued after its start runs.
    rt.block_on([]() -> Awaitable<void> { co_return; }());
    std::promise<bool> seen;
    boost::asio::post(rt.executor(), [&, tx = std::move(tx)]() mutable {
      if (here) {
        tx.send_here(5);
      } else {
        tx.send(5);
      }
      seen.set_value(resumed->load());
    });
    EXPECT_EQ(seen.get_future().get(), here);
    EXPECT_EQ(rt.block_on(h.join()), 5);
  }
}

TEST(OneshotRecvToken, WhatIsThereDecidesAtOnceAndACancelledTokenWinsATie) {
  Runtime rt({.worker_threads = 1});
  struct Case {
    bool sent, dropped, cancelled;
    std::optional<int> expected;  // nullopt: the token won
    bool sender_gone;             // the receive saw the sender's end
  };
  for (const Case& c :
       {Case{true, false, false, 7, false}, Case{false, true, false, std::nullopt, true},
        Case{false, false, true, std::nullopt, false}, Case{true, false, true, std::nullopt, false}}) {
    auto [tx, rx] = oneshot::channel<int>();
    CancellationToken token;
    if (c.sent) tx.send(7);
    if (c.dropped) {
      auto gone = std::move(tx);
    }
    if (c.cancelled) token.cancel();
    auto r = rt.block_on(rx.recv(token));
    if (c.expected) {
      ASSERT_EQ(r.index(), 1u);
      EXPECT_EQ(std::get<1>(r), c.expected);
    } else if (c.sender_gone) {
      ASSERT_EQ(r.index(), 1u);
      EXPECT_EQ(std::get<1>(r), std::nullopt);
    } else {
      EXPECT_EQ(r.index(), 0u);
    }
  }
}

TEST(OneshotRecvToken, ParkedReceiveWakesOnTheTokenOrTheValueAndAValueAfterTheTokenStays) {
  Runtime rt({.worker_threads = 1});
  // On the one worker, a handler queued after the receive's start runs once it has parked.
  const auto parked = [&rt] { rt.block_on([]() -> Awaitable<void> { co_return; }()); };
  {
    auto [tx, rx] = oneshot::channel<int>();
    CancellationToken token;
    auto h = rt.spawn(rx.recv(token));
    parked();
    std::thread canceller([token] { token.cancel(); });
    EXPECT_EQ(rt.block_on(h.join()).index(), 0u);
    canceller.join();
    // The lost race took nothing: a later send reaches a later receive.
    EXPECT_TRUE(tx.send(3));
    EXPECT_EQ(rt.block_on(rx.recv()), 3);
  }
  {
    auto [tx, rx] = oneshot::channel<int>();
    CancellationToken token;
    auto h = rt.spawn(rx.recv(token));
    parked();
    std::thread sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send(9)); });
    auto r = rt.block_on(h.join());
    sender.join();
    ASSERT_EQ(r.index(), 1u);
    EXPECT_EQ(std::get<1>(r), 9);
    token.cancel();  // after the receive ended: nothing to wake
  }
}

}  // namespace
}  // namespace nyx::async
