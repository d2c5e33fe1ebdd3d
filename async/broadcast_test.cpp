/*
 * Drives the broadcast channel through late subscription, overrun, closing and the release of
 * stored values. Cases where a value or Lagged is known to be ready use try_recv() on the test
 * thread; the closing test needs a Runtime, because its recv() has to park until a sender acts.
 */
#include "async/broadcast.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "async/runtime.hpp"

namespace nyx::async {
namespace {

using namespace std::chrono_literals;
using broadcast::Closed;
using broadcast::Empty;
using broadcast::Lagged;

TEST(Broadcast, EveryReceiverGetsItsOwnCopyOfLaterValues) {
  Runtime rt({.worker_threads = 2});
  auto tx = broadcast::channel<std::string>(8);
  EXPECT_EQ(tx.send("before anyone listens"), 0u);
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  EXPECT_EQ(tx.send("one"), 2u);
  auto c = tx.subscribe();  // sees only what comes after
  EXPECT_EQ(tx.send("two"), 3u);
  for (auto* rx : {&a, &b}) {
    EXPECT_EQ(std::get<std::string>(rt.block_on(rx->recv())), "one");
    EXPECT_EQ(std::get<std::string>(rt.block_on(rx->recv())), "two");
  }
  EXPECT_EQ(std::get<std::string>(rt.block_on(c.recv())), "two");
  EXPECT_TRUE(std::holds_alternative<Empty>(c.try_recv()));
}

TEST(Broadcast, SlowReceiverSeesLaggedThenTheOldestHeldValue) {
  auto tx = broadcast::channel<int>(4);
  auto slow = tx.subscribe();
  auto fast = tx.subscribe();
  for (int i = 0; i < 10; ++i) {
    tx.send(i);
    EXPECT_EQ(std::get<int>(fast.try_recv()), i);  // keeps up
  }
  // Ten sends leave tail at 10, so the oldest held sequence number is 10 - 4 = 6. The receiver
  // still at 0 has lost 6 - 0 = 6 values; reporting that moves it to 6 without consuming a value.
  EXPECT_EQ(std::get<Lagged>(slow.try_recv()), Lagged{6});
  for (int i = 6; i < 10; ++i) EXPECT_EQ(std::get<int>(slow.try_recv()), i);
  EXPECT_TRUE(std::holds_alternative<Empty>(slow.try_recv()));
}

TEST(Broadcast, ClosedOnlyAfterEverySenderIsGoneAndAllIsRead) {
  Runtime rt({.worker_threads = 1});
  auto tx = broadcast::channel<int>(4);
  auto rx = tx.subscribe();
  auto tx2 = tx;
  tx.send(1);
  { auto gone = std::move(tx); }
  // The pointer is a parameter, not a capture: the coroutine frame keeps its parameters, while the
  // lambda object dies at the end of this statement.
  auto h = rt.spawn([](broadcast::Receiver<int>* rx) -> Awaitable<int> {
    int got = 0;
    for (;;) {
      auto r = co_await rx->recv();
      if (std::holds_alternative<Closed>(r)) co_return got;
      got += std::get<int>(r);
    }
  }(&rx));
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(h.is_finished());  // one sender is left
  tx2.send(2);
  { auto gone = std::move(tx2); }
  EXPECT_EQ(rt.block_on(h.join()), 3);
}

TEST(Broadcast, ValuesAreReleasedOnceEveryReceiverHasThem) {
  auto tx = broadcast::channel<std::shared_ptr<int>>(16);
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  auto value = std::make_shared<int>(1);
  tx.send(value);
  EXPECT_EQ(value.use_count(), 2);
  (void)a.try_recv();
  // The copy handed to `a` is discarded at once, and the slot keeps its own because `b` has still
  // to read it.
  EXPECT_EQ(value.use_count(), 2);
  { auto gone = std::move(b); }  // a receiver leaving counts as having read
  EXPECT_EQ(value.use_count(), 1);
}

TEST(Broadcast, ZeroCapacityIsRefused) { EXPECT_THROW(broadcast::channel<int>(0), std::invalid_argument); }

}  // namespace
}  // namespace nyx::async
