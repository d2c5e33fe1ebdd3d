/*
 * Exercises the semaphore, mutex and read-write lock on a real Runtime, with coroutines on its
 * workers and the test thread blocking on their handles. The semaphore ordering tests use one
 * worker, the rest four, so that tasks can contend in parallel. Several tests first take the lock
 * or permits on the test thread, so that spawned tasks must wait, then release and check who gets
 * in.
 */
#include "async/semaphore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "async/mutex.hpp"
#include "async/runtime.hpp"
#include "async/rwlock.hpp"
#include "async/timeout.hpp"

namespace nyx::async {
namespace {

using namespace std::chrono_literals;

class LockTest : public ::testing::Test {
 protected:
  Runtime rt{{.worker_threads = 4}};
};

// One worker runs tasks in spawn order, which fixes the arrival order.
class FairnessTest : public ::testing::Test {
 protected:
  Runtime rt{{.worker_threads = 1}};
};

TEST_F(FairnessTest, SemaphoreServesWaitersInArrivalOrder) {
  Semaphore sem(2);
  auto held = sem.try_acquire(2);
  ASSERT_TRUE(held);
  std::vector<int> order;
  std::mutex order_mu;
  std::vector<JoinHandle<void>> waiters;
  // A large request first: later small ones must not overtake it.
  const std::size_t wants[] = {2, 1, 1};
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(rt.spawn(
        [](Semaphore* sem, std::size_t n, int i, std::vector<int>* order, std::mutex* mu) -> Awaitable<void> {
          auto p = co_await sem->acquire(n);
          std::lock_guard lock(*mu);
          order->push_back(i);
        }(&sem, wants[i], i, &order, &order_mu)));
  }
  EXPECT_FALSE(sem.try_acquire(1));  // waiters are queued
  // Both permits go to waiter 0, which wants 2; when its coroutine ends, `p` gives them back and
  // waiters 1 and 2 can take one each.
  held->release();
  for (auto& w : waiters) rt.block_on(w.join());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(sem.available_permits(), 2u);
}

TEST_F(FairnessTest, CancelledAcquireLetsTheNextWaiterThrough) {
  Semaphore sem(1);
  auto held = sem.try_acquire(1);
  auto big = rt.spawn(sem.acquire(5));  // can never be served
  // Gives the worker time to queue the big request before the small one arrives.
  std::this_thread::sleep_for(10ms);
  auto small = rt.spawn(sem.acquire(1));
  std::this_thread::sleep_for(10ms);
  held->release();
  EXPECT_FALSE(small.is_finished());  // held back by the big request
  // One permit is free but the head wants 5. Aborting it takes it off the queue and grants again,
  // which lets the small request have that permit.
  rt.block_on(big.abort());
  auto permit = rt.block_on(small.join());
  EXPECT_EQ(permit.count(), 1u);
}

TEST_F(LockTest, PermitForgetAndAddPermits) {
  Semaphore sem(1);
  // The temporary permit is destroyed right after forget(), yet the count stays at 0 because it no
  // longer holds anything to return.
  sem.try_acquire(1)->forget();
  EXPECT_EQ(sem.available_permits(), 0u);
  sem.add_permits(3);
  EXPECT_EQ(sem.available_permits(), 3u);
}

TEST_F(LockTest, MutexExcludesAcrossAwaits) {
  Mutex mu;
  int inside = 0, max_inside = 0, total = 0;
  std::vector<JoinHandle<void>> tasks;
  for (int i = 0; i < 8; ++i) {
    tasks.push_back(rt.spawn([](Mutex* mu, int* inside, int* max_inside, int* total) -> Awaitable<void> {
      for (int k = 0; k < 50; ++k) {
        auto g = co_await mu->lock();
        // The counters are plain ints shared by tasks on four workers; only the mutex keeps these
        // updates from racing.
        ++*inside;
        *max_inside = std::max(*max_inside, *inside);
        co_await Clock::real()->sleep(0ms);  // yield while holding the lock
        ++*total;
        --*inside;
      }
    }(&mu, &inside, &max_inside, &total)));
  }
  for (auto& t : tasks) rt.block_on(t.join());
  EXPECT_EQ(max_inside, 1);
  // 8 tasks of 50 rounds each; a lost update would make it smaller.
  EXPECT_EQ(total, 400);
  EXPECT_FALSE(mu.is_locked());
}

TEST_F(LockTest, MutexTryLockAndTimedOutLock) {
  Mutex mu;
  auto g = mu.try_lock();
  ASSERT_TRUE(g);
  EXPECT_FALSE(mu.try_lock());
  EXPECT_FALSE(rt.block_on(with_timeout(10ms, mu.lock())).has_value());
  g->unlock();
  EXPECT_TRUE(mu.try_lock());  // the timed-out waiter took nothing
}

TEST_F(LockTest, RwLockReadersShareWritersExcludeAndQueuedWriterBlocksNewReaders) {
  RwLock lock;
  auto r1 = lock.try_read();
  auto r2 = lock.try_read();
  ASSERT_TRUE(r1 && r2);
  EXPECT_FALSE(lock.try_write());
  auto writer = rt.spawn(lock.write());
  // Once the writer waits, readers can no longer get in.
  for (auto r = lock.try_read(); r; r = lock.try_read()) {
    // The probe must give its read lock back, or it would itself keep the writer waiting.
    r->unlock();
    std::this_thread::sleep_for(1ms);
  }
  auto reader = rt.spawn(lock.read());
  r1->unlock();
  r2->unlock();
  auto w = rt.block_on(writer.join());
  std::this_thread::sleep_for(10ms);
  // The reader queued behind the writer, so it stays blocked while `w` is held, even though both
  // first readers have left.
  EXPECT_FALSE(reader.is_finished());
  w.unlock();
  rt.block_on(reader.join());
}

}  // namespace
}  // namespace nyx::async
