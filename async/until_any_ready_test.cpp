/*
 * Tests until_any_ready over an mpsc and a broadcast receiver, both when a source is ready
 * beforehand and when the wait has to park. Spy wraps each source and counts arming and disarming,
 * which lets a test act only once both sources hold the waiter and then check that both let it go.
 * Afterwards the receivers are used normally, to show that the wait took no value and left no
 * waiter behind.
 */
#include "async/until_any_ready.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "async/broadcast.hpp"
#include "async/mpsc.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"

namespace nyx::async {
namespace {

// Counts the sources that parked the waiter, so a test knows the wait is
// parked before it makes a source ready, and the sources that let it go.
template <class S>
struct Spy {
  S inner;
  // The counters are shared because the Spy moves into the coroutine while the test thread keeps
  // watching them.
  std::shared_ptr<std::atomic<int>> parked;
  std::shared_ptr<std::atomic<int>> disarmed;
  bool arm(const std::shared_ptr<detail::Waiter>& w) const {
    const bool ready = inner.arm(w);
    if (!ready) {
      parked->fetch_add(1);
      // Wakes the thread blocked in parked->wait() in spawn_parked_wait; changing an atomic does
      // not wake its waiters by itself.
      parked->notify_all();
    }
    return ready;
  }
  void disarm(const std::shared_ptr<detail::Waiter>& w) const {
    inner.disarm(w);
    disarmed->fetch_add(1);
  }
};

// The senders are optional so that a test can destroy one with reset() and so end its channel
// while the receiver lives on.
struct Channels {
  std::optional<mpsc::Sender<int>> tx;
  mpsc::Receiver<int> rx;
  std::optional<broadcast::Sender<std::string>> btx;
  broadcast::Receiver<std::string> brx;

  static Channels make() {
    auto [tx, rx] = mpsc::channel<int>(4);
    auto btx = broadcast::channel<std::string>(4);
    auto brx = btx.subscribe();
    return Channels{std::move(tx), std::move(rx), std::move(btx), std::move(brx)};
  }
};

// A wait on both receivers, returned once both have parked it.
struct ParkedWait {
  JoinHandle<void> task;
  std::shared_ptr<std::atomic<int>> disarmed = std::make_shared<std::atomic<int>>(0);
};

ParkedWait spawn_parked_wait(Runtime& rt, Channels& c) {
  ParkedWait out;
  auto parked = std::make_shared<std::atomic<int>>(0);
  out.task = rt.spawn(
      until_any_ready(Spy<decltype(c.rx.ready_source())>{c.rx.ready_source(), parked, out.disarmed},
                      Spy<decltype(c.brx.ready_source())>{c.brx.ready_source(), parked, out.disarmed}));
  // wait(seen) blocks only while the count still equals seen, so an arm between the load and the
  // wait is not missed. The loop ends when the count reaches 2, one for each source.
  for (int seen = parked->load(); seen < 2; seen = parked->load()) parked->wait(seen);
  return out;
}

TEST(UntilAnyReady, ReturnsAtOnceWhenASourceIsReadyAndTakesNothing) {
  Runtime rt({.worker_threads = 1});
  struct Case {
    const char* name;
    void (*make_ready)(Channels&);
    bool mpsc_value;
    bool broadcast_value;
  };
  // The flags tell which receiver must still hold a value after the wait. In the two closing cases
  // a source is ready through its end alone, so both flags are false.
  const Case cases[] = {
      {"a queued value", [](Channels& c) { (void)c.tx->try_send(7); }, true, false},
      {"every sender gone", [](Channels& c) { c.tx.reset(); }, false, false},
      {"a broadcast value", [](Channels& c) { c.btx->send("x"); }, false, true},
      {"the broadcast closed", [](Channels& c) { c.btx.reset(); }, false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = Channels::make();
    k.make_ready(c);
    rt.block_on(until_any_ready(c.rx.ready_source(), c.brx.ready_source()));
    EXPECT_EQ(c.rx.try_recv().status == mpsc::RecvStatus::Received, k.mpsc_value);
    EXPECT_EQ(std::holds_alternative<std::string>(c.brx.try_recv()), k.broadcast_value);
  }
}

TEST(UntilAnyReady, AParkedWaitWakesOnTheSourceThatBecomesReady) {
  Runtime rt({.worker_threads = 2});
  auto c = Channels::make();
  auto waiting = spawn_parked_wait(rt, c);
  EXPECT_FALSE(waiting.task.is_finished());
  c.btx->send("woke");
  rt.block_on(waiting.task.join());
  // Both sources are disarmed, the one that woke the wait included, before the coroutine finishes,
  // so the count is final once join() returns.
  EXPECT_EQ(waiting.disarmed->load(), 2);
  EXPECT_EQ(c.rx.try_recv().status, mpsc::RecvStatus::Empty);
  EXPECT_EQ(std::get<std::string>(c.brx.try_recv()), "woke");
  // The mpsc side forgot the waiter: a plain receive gets the next value.
  (void)c.tx->try_send(3);
  // An mpsc receiver has room for one parked receive, so a waiter left there would get in the way
  // of this one.
  EXPECT_EQ(rt.block_on(c.rx.recv()), 3);
}

TEST(UntilAnyReady, AnAbortedWaitLeavesItsReceiversWorking) {
  Runtime rt({.worker_threads = 2});
  auto c = Channels::make();
  auto waiting = spawn_parked_wait(rt, c);
  waiting.task.request_abort();
  EXPECT_TRUE(rt.block_on(waiting.task.join_result()).aborted());
  // The abort unwinds the coroutine through the same destructor as a normal wake-up, so the count
  // is 2 here as well.
  EXPECT_EQ(waiting.disarmed->load(), 2);
  (void)c.tx->try_send(5);
  c.btx->send("after");
  EXPECT_EQ(rt.block_on(c.rx.recv()), 5);
  EXPECT_EQ(std::get<std::string>(rt.block_on(c.brx.recv())), "after");
}

}  // namespace
}  // namespace nyx::async
