/*
 * Checks the channel from both ends: the test thread uses the calls that return at once, such as
 * try_send and size, while awaited sends and receives run as coroutines on a Runtime. Most tests
 * bring the channel into a known state (full, drained, closed), park a task on it, then make the
 * one change that should wake that task and look at what it got. Where order matters, a test first
 * waits until the task is known to be parked, or uses a single worker. A receiver is dropped by
 * moving it into an inner scope that ends at once.
 */
#include "async/mpsc.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "testing/eventually.hpp"

namespace nyx::async {
namespace {

using namespace std::chrono_literals;

class MpscTest : public ::testing::Test {
 protected:
  // Two workers let a spawned sender and a receive run at the same time; the test body stays on
  // its own thread and blocks there in block_on.
  Runtime rt{{.worker_threads = 2}};
};

TEST_F(MpscTest, FullChannelBlocksTheSenderUntilAReceive) {
  auto [tx, rx] = mpsc::channel<int>(2);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx.try_send(2));
  EXPECT_EQ(tx.try_send(3).status, mpsc::SendStatus::Full);

  std::atomic<bool> sent{false};
  // The lambda captures nothing and takes what it needs as parameters, because those are kept in
  // the coroutine frame. Captures would live in the lambda object, which is destroyed at the end
  // of this statement while the coroutine still runs.
  auto h = rt.spawn([](mpsc::Sender<int> tx, std::atomic<bool>* sent) -> Awaitable<void> {
    auto r = co_await tx.send(3);
    EXPECT_TRUE(r);
    *sent = true;
  }(tx, &sent));
  // Parked, not merely not yet started: it waits for room.
  ASSERT_TRUE(testing::eventually([&] { return rx.waiting_senders() == 1; }));
  EXPECT_FALSE(sent.load());
  // Only buffered values count: the 3 held by the parked sender is not part of the size.
  EXPECT_EQ(rx.size(), 2u);

  // Taking 1 frees a slot, which is all the parked send needs, so the join below finishes without
  // another receive. The 3 then queues behind the 2.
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
  // The pause gives both tasks time to park. A slow machine cannot make the next two checks fail,
  // since a task that has not started is unfinished too.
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
  // This leaves only the 2 in the buffer, so the task's first recv returns at once and its second
  // has to wait for tx2.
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
  // The sender is still alive here, so it is close() alone that turns Empty into Closed.
  rx.close();
  EXPECT_EQ(rx.try_recv().status, mpsc::RecvStatus::Closed);
  EXPECT_EQ(tx.try_send(1).status, mpsc::SendStatus::Closed);
}

TEST_F(MpscTest, TryRecvManyTakesInOrderUpToItsLimitAndLetsWaitingSendersIn) {
  auto [tx, rx] = mpsc::channel<std::string>(3);
  std::vector<std::string> got;
  EXPECT_EQ(rx.try_recv_many(got, 8), mpsc::RecvStatus::Empty);
  for (const char* v : {"a", "b", "c"}) EXPECT_TRUE(tx.try_send(v));
  auto d = rt.spawn(tx.send("d"));
  // Waiting until "d" is parked before spawning "e" fixes their order; with two workers they could
  // otherwise queue either way round.
  ASSERT_TRUE(testing::eventually([&] { return rx.waiting_senders() == 1; }));
  auto e = rt.spawn(tx.send("e"));
  ASSERT_TRUE(testing::eventually([&] { return rx.waiting_senders() == 2; }));
  // A waiting sender's value is taken in the same call once it moved in.
  EXPECT_EQ(rx.try_recv_many(got, 4), mpsc::RecvStatus::Received);
  // With a limit of 4 and three slots, the call takes a, b and c, then the d that moved in behind
  // them. The e gets a freed slot, which leaves one value buffered and no sender waiting.
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(rx.size(), 1u);
  EXPECT_EQ(rx.waiting_senders(), 0u);
  EXPECT_EQ(rt.block_on(d.join()).status, mpsc::SendStatus::Sent);
  EXPECT_EQ(rt.block_on(e.join()).status, mpsc::SendStatus::Sent);
  tx.reset();
  // A call that takes at least one value reports Received even though the senders are gone; Closed
  // comes only from the next call, which finds nothing. Values are appended, so got ends with
  // five.
  EXPECT_EQ(rx.try_recv_many(got, 8), mpsc::RecvStatus::Received);
  EXPECT_EQ(got.back(), "e");
  EXPECT_EQ(rx.try_recv_many(got, 8), mpsc::RecvStatus::Closed);
  EXPECT_EQ(got.size(), 5u);
}

TEST_F(MpscTest, TheRingGrowsWhileWrappedAndKeepsTheOrderAndTheBound) {
  // Capacity not a power of two, and the ring wrapped when it must grow.
  auto [tx, rx] = mpsc::channel<std::string>(50);
  // Both counters double as the next expected value. After 5 in and 3 out, filling up brings sent
  // to 53 and each round then takes 25: received goes 28, 53, 78 while sent goes 53, 78, 103. The
  // last drain yields 78 to 102, and both counters end at 103.
  int sent = 0;
  int received = 0;
  for (; sent < 5; ++sent) ASSERT_TRUE(tx.try_send(std::to_string(sent)));
  for (; received < 3; ++received) EXPECT_EQ(*rx.try_recv().value, std::to_string(received));
  for (int round = 0; round < 3; ++round) {
    while (tx.try_send(std::to_string(sent))) ++sent;
    EXPECT_EQ(rx.size(), 50u);
    // Half out, then full again: the ring keeps its room and wraps.
    for (int i = 0; i < 25; ++i, ++received) EXPECT_EQ(*rx.try_recv().value, std::to_string(received));
  }
  std::vector<std::string> rest;
  EXPECT_EQ(rx.try_recv_many(rest, 100), mpsc::RecvStatus::Received);
  for (const auto& v : rest) EXPECT_EQ(v, std::to_string(received++));
  EXPECT_EQ(received, sent);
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
  // The buffer is full, so the send parks until the timeout cancels it; an empty result means that
  // the time ran out.
  auto r = rt.block_on(with_timeout(10ms, tx.send(2)));
  EXPECT_FALSE(r.has_value());
  EXPECT_TRUE(tx.try_send(3).status == mpsc::SendStatus::Full);
  EXPECT_EQ(rt.block_on(rx.recv()), 1);
  // Had the cancelled send stayed queued, the receive above would have let the 2 into the only
  // slot and this would report Full.
  EXPECT_TRUE(tx.try_send(3));
  EXPECT_EQ(rt.block_on(rx.recv()), 3);  // 2 was never delivered
}

TEST_F(MpscTest, ManyProducersKeepTheirOwnOrder) {
  // Being constexpr, these can be read inside the lambdas below without a capture.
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
  // Each producer holds its own copy. Keeping this one would leave a sender alive, and the receive
  // loop below would never see the end.
  tx.reset();
  auto counts = rt.block_on([](mpsc::Receiver<std::pair<int, int>>* rx) -> Awaitable<std::vector<int>> {
    std::vector<int> next(kProducers, 0);
    while (auto item = co_await rx->recv()) {
      // Order is promised per producer only, so each has its own counter: after {2, 0} and {2, 1},
      // next[2] is 2 and the next item from producer 2 must be {2, 2}, whatever the others sent in
      // between.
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
  // No runtime is involved: the token must be cancelled by the time the receiver's destructor
  // returns.
  tx.cancel_on_close(before);
  auto copy = tx;
  EXPECT_FALSE(before.is_cancelled());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(before.is_cancelled());
  CancellationToken after;
  copy.cancel_on_close(after);
  EXPECT_TRUE(after.is_cancelled()) << "a receiver already gone cancels at once";
}

// recv(token) against what select_biased(token, rx.recv()) decides, in each
// order the two can become ready.
TEST(Mpsc, ReceiveRacedAgainstAToken) {
  Runtime rt({.worker_threads = 1});  // one worker: handlers run in the order queued
  using Got = std::variant<std::monostate, std::optional<int>>;
  // The first three flags are applied before the receive starts, the last two once it is parked.
  // In expected, a default Got() means that the token won, and index 1 holds what recv() gave,
  // where nullopt is the end of the channel.
  struct Case {
    const char* name;
    bool value_first, cancel_first, drop_senders, cancel_after_parking, send_after_parking;
    Got expected;
    bool value_left;  // still there for the next receive
  };
  for (const Case& c : {
           Case{"a value ready", true, false, false, false, false, Got(std::optional<int>(7)), false},
           Case{"token and value ready: the token", true, true, false, false, false, Got(), true},
           Case{"token first", false, true, false, false, false, Got(), false},
           Case{"senders gone", false, false, true, false, false, Got(std::optional<int>()), false},
           Case{"token while parked", false, false, false, true, false, Got(), false},
           Case{"value while parked", false, false, false, false, true, Got(std::optional<int>(7)), false},
       }) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = mpsc::channel<int>(4);
    CancellationToken token;
    if (c.value_first) ASSERT_TRUE(tx.try_send(7));
    if (c.cancel_first) token.cancel();
    // Held in an optional so that one case can drop the last sender early, while in the others it
    // outlives the wait; otherwise a parked receive would end by itself.
    std::optional<mpsc::Sender<int>> sender(std::move(tx));
    if (c.drop_senders) sender.reset();
    const Got got = rt.block_on([](mpsc::Receiver<int>* rx, CancellationToken token, mpsc::Sender<int>* tx,
                                   bool cancel, bool send) -> Awaitable<Got> {
      auto receiving = spawn(rx->recv(token));
      // Goes to the back of the executor's queue. With one worker, the receive spawned before it
      // runs first and either finishes or parks, so the cancel or send below meets a receive that
      // is already waiting.
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
      if (cancel) token.cancel();
      if (send) EXPECT_TRUE(tx->try_send(7));
      co_return co_await receiving.join();
    }(&rx, token, sender ? &*sender : nullptr, c.cancel_after_parking, c.send_after_parking));
    EXPECT_EQ(got, c.expected);
    // Empty and Closed both count as nothing left. Only the case where the token beats a ready
    // value expects the 7 to be still there.
    EXPECT_EQ(rx.try_recv().status == mpsc::RecvStatus::Received, c.value_left);
  }

  // Random ties: both outcomes happen, and a value that loses stays queued.
  auto [tx, rx] = mpsc::channel<int>(1);
  CancellationToken cancelled;
  cancelled.cancel();
  std::size_t received = 0;
  for (int i = 0; i < 64; ++i) {
    // Refilled only after a round that took the value, so each receive starts with both the token
    // and a value ready.
    if (rx.size() == 0) ASSERT_TRUE(tx.try_send(i));
    auto got = rt.block_on(rx.recv(cancelled, mpsc::Ties::Random));
    if (got.index() == 1) {
      ++received;
      EXPECT_TRUE(std::get<1>(got).has_value());
    } else {
      EXPECT_EQ(rx.size(), 1u);
    }
  }
  // With an even split, the chance that all 64 rounds fall on the same side is 2 in 2^64.
  EXPECT_GT(received, 0u);
  EXPECT_LT(received, 64u);
}

// A wait that no coroutine makes (the host thread's readiness wait): woken by
// a send, the last sender's departure or the receiver's close, its handler
// runs on its own executor after the waker let go of the channel, so it may
// use it at once.
TEST_F(MpscTest, AHandlerWaitRunsOnItsExecutorOutsideTheChannelsLock) {
  enum class Wake { Send, LastSenderGone, ReceiverClosed };
  const struct {
    Wake wake;
    mpsc::RecvStatus seen;
  } cases[] = {{Wake::Send, mpsc::RecvStatus::Received},
               {Wake::LastSenderGone, mpsc::RecvStatus::Closed},
               {Wake::ReceiverClosed, mpsc::RecvStatus::Closed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.wake));
    auto [tx, rx] = mpsc::channel<int>(4);
    std::promise<mpsc::RecvStatus> seen;
    // Starts as true so that the assertion below also fails if the arming step never ran. False
    // means the waiter was parked, so the handler can only be run by the wake-up under test.
    bool armed_ready = true;
    detail::Waiter::wait_with(
        std::make_shared<detail::Waiter>(),
        [&](const auto& waiter) { return armed_ready = rx.ready_source().arm(waiter); },
        boost::asio::bind_executor(rt.executor(), [&](boost::system::error_code) {
          EXPECT_TRUE(Runtime::on_worker_thread());
          seen.set_value(rx.try_recv().status);  // deadlocks if run inside the waker's lock
        }));
    ASSERT_FALSE(armed_ready);
    switch (c.wake) {
      case Wake::Send: ASSERT_TRUE(tx.try_send(7)); break;
      case Wake::LastSenderGone: tx.reset(); break;
      case Wake::ReceiverClosed: rx.close(); break;
    }
    auto status = seen.get_future();
    // The time limit lets a deadlocked handler show up as a failed assertion; calling get()
    // directly would block on it.
    ASSERT_EQ(status.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(status.get(), c.seen);
  }
}

TEST(Mpsc, ZeroCapacityIsRefused) { EXPECT_THROW(mpsc::channel<int>(0), std::invalid_argument); }

}  // namespace
}  // namespace nyx::async
