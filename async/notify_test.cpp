#include "async/notify.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "async/runtime.hpp"
#include "async/timeout.hpp"

namespace nyx::async {
namespace {

using namespace std::chrono_literals;

TEST(Notify, NotifyWaitersWakesOnlyCurrentWaiters) {
  Runtime rt({.worker_threads = 2});
  Notify n;
  // Registered as waiters now, whenever their tasks get to run.
  auto a = rt.spawn(n.notified().wait());
  auto b = rt.spawn(n.notified().wait());
  n.notify_waiters();
  rt.block_on(a.join());
  rt.block_on(b.join());
  // Nothing is stored for a later waiter.
  EXPECT_FALSE(rt.block_on(with_timeout(10ms, n.wait())).has_value());
}

TEST(Notify, NotifiedTakenBeforeTheCheckSeesALaterNotifyWaiters) {
  Runtime rt({.worker_threads = 1});
  Notify n;
  auto changed = n.notified();
  n.notify_waiters();  // between the "check" and the wait
  EXPECT_TRUE(rt.block_on(with_timeout(1s, changed.wait())).has_value());
}

TEST(Notify, NotifyOneStoresASinglePermit) {
  Runtime rt({.worker_threads = 1});
  Notify n;
  n.notify_one();
  n.notify_one();
  EXPECT_TRUE(rt.block_on(with_timeout(1s, n.wait())).has_value());
  EXPECT_FALSE(rt.block_on(with_timeout(10ms, n.wait())).has_value());
}

TEST(Notify, NotifyOneWakesTheOldestWaiterOnly) {
  Runtime rt({.worker_threads = 1});  // runs the waits in spawn order
  Notify n;
  auto first = rt.spawn(n.wait());
  std::this_thread::sleep_for(10ms);
  auto second = rt.spawn(n.wait());
  std::this_thread::sleep_for(10ms);
  n.notify_one();
  rt.block_on(first.join());
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(second.is_finished());
  n.notify_one();
  rt.block_on(second.join());
}

}  // namespace
}  // namespace nyx::async
