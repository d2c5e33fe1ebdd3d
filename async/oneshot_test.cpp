#include "async/oneshot.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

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

}  // namespace
}  // namespace nyx::async
