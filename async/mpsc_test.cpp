#include "async/mpsc.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "async/timeout.hpp"

namespace nyx::async {
namespace {

using namespace std::chrono_literals;

class MpscTest : public ::testing::Test {
 protected:
  Runtime rt{{.worker_threads = 2}};
};

TEST_F(MpscTest, FullChannelBlocksTheSenderUntilAReceive) {
  auto [tx, rx] = mpsc::channel<int>(2);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx.try_send(2));
  EXPECT_EQ(tx.try_send(3).status, mpsc::SendStatus::Full);

  std::atomic<bool> sent{false};
  auto h = rt.spawn([](mpsc::Sender<int> tx, std::atomic<bool>* sent) -> Awaitable<void> {
    auto r = co_await tx.send(3);
    EXPECT_TRUE(r);
    *sent = true;
  }(tx, &sent));
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(sent.load());

  EXPECT_EQ(rt.block_on(rx.recv()), 1);
  rt.block_on(h.join());
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(rt.block_on(rx.recv()), 2);
  EXPECT_EQ(rt.block_on(rx.recv()), 3);
}

TEST_F(MpscTest, SendAfterTheReceiverIsGoneFailsAndGivesTheValueBack) {
  auto [tx, rx] = mpsc::channel<std::string>(1);
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto r = rt.block_on(tx.send("payload"));
  EXPECT_EQ(r.status, mpsc::SendStatus::Closed);
  EXPECT_EQ(r.value, "payload");
  EXPECT_EQ(tx.try_send("x").status, mpsc::SendStatus::Closed);
  rt.block_on(tx.closed());  // completes at once
}

TEST_F(MpscTest, BlockedSenderFailsWhenTheReceiverIsDropped) {
  auto [tx, rx] = mpsc::channel<int>(1);
  EXPECT_TRUE(tx.try_send(1));
  auto sending = rt.spawn(tx.send(2));
  auto closed = rt.spawn(tx.closed());
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sending.is_finished());
  EXPECT_FALSE(closed.is_finished());
  { auto gone = std::move(rx); }
  auto r = rt.block_on(sending.join());
  EXPECT_EQ(r.status, mpsc::SendStatus::Closed);
  EXPECT_EQ(r.value, 2);
  rt.block_on(closed.join());
}

TEST_F(MpscTest, ReceiverDrainsThenSeesTheEndWhenTheLastSenderDrops) {
  auto [tx, rx] = mpsc::channel<int>(4);
  auto tx2 = tx;
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx2.try_send(2));
  tx.reset();
  EXPECT_EQ(rx.try_recv().value, 1);
  // One sender is left: the receiver waits instead of ending.
  auto next = rt.spawn([](mpsc::Receiver<int>* rx) -> Awaitable<std::vector<std::optional<int>>> {
    std::vector<std::optional<int>> got;
    got.push_back(co_await rx->recv());
    got.push_back(co_await rx->recv());
    co_return got;
  }(&rx));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(next.is_finished());
  tx2.reset();
  auto got = rt.block_on(next.join());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], 2);
  EXPECT_EQ(got[1], std::nullopt);
  EXPECT_EQ(rx.try_recv().status, mpsc::RecvStatus::Closed);
}

TEST_F(MpscTest, TryRecvReportsEmptyAndClosed) {
  auto [tx, rx] = mpsc::channel<int>(1);
  EXPECT_EQ(rx.try_recv().status, mpsc::RecvStatus::Empty);
  rx.close();
  EXPECT_EQ(rx.try_recv().status, mpsc::RecvStatus::Closed);
  EXPECT_EQ(tx.try_send(1).status, mpsc::SendStatus::Closed);
}

TEST_F(MpscTest, CloseRefusesSendsButKeepsBufferedValues) {
  auto [tx, rx] = mpsc::channel<int>(2);
  EXPECT_TRUE(tx.try_send(1));
  rx.close();
  EXPECT_EQ(rt.block_on(rx.recv()), 1);
  EXPECT_EQ(rt.block_on(rx.recv()), std::nullopt);
}

TEST_F(MpscTest, CancelledSendIsWithdrawn) {
  auto [tx, rx] = mpsc::channel<int>(1);
  EXPECT_TRUE(tx.try_send(1));
  auto r = rt.block_on(with_timeout(10ms, tx.send(2)));
  EXPECT_FALSE(r.has_value());
  EXPECT_TRUE(tx.try_send(3).status == mpsc::SendStatus::Full);
  EXPECT_EQ(rt.block_on(rx.recv()), 1);
  EXPECT_TRUE(tx.try_send(3));
  EXPECT_EQ(rt.block_on(rx.recv()), 3);  // 2 was never delivered
}

TEST_F(MpscTest, ManyProducersKeepTheirOwnOrder) {
  constexpr int kProducers = 4;
  constexpr int kItems = 500;
  auto [tx, rx] = mpsc::channel<std::pair<int, int>>(8);
  std::vector<JoinHandle<void>> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.push_back(rt.spawn([](mpsc::Sender<std::pair<int, int>> tx, int p) -> Awaitable<void> {
      for (int i = 0; i < kItems; ++i) {
        auto r = co_await tx.send({p, i});
        if (!r) co_return;
      }
    }(tx, p)));
  }
  tx.reset();
  auto counts = rt.block_on([](mpsc::Receiver<std::pair<int, int>>* rx) -> Awaitable<std::vector<int>> {
    std::vector<int> next(kProducers, 0);
    while (auto item = co_await rx->recv()) {
      EXPECT_EQ(item->second, next[item->first]);
      ++next[item->first];
    }
    co_return next;
  }(&rx));
  for (int c : counts) EXPECT_EQ(c, kItems);
  for (auto& h : producers) rt.block_on(h.join());
}

TEST(Mpsc, ReceiverDepartureCancelsTheGivenTokens) {
  auto [tx, rx] = mpsc::channel<int>(1);
  CancellationToken before;
  tx.cancel_on_close(before);
  auto copy = tx;
  EXPECT_FALSE(before.is_cancelled());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(before.is_cancelled());
  CancellationToken after;
  copy.cancel_on_close(after);
  EXPECT_TRUE(after.is_cancelled()) << "a receiver already gone cancels at once";
}

TEST(Mpsc, ZeroCapacityIsRefused) { EXPECT_THROW(mpsc::channel<int>(0), std::invalid_argument); }

}  // namespace
}  // namespace nyx::async
