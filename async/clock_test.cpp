#include "async/clock.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "async/runtime.hpp"
#include "async/timeout.hpp"

namespace nyx::async {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, SleepEndsOnlyWhenTimeReachesItsDeadline) {
  Runtime rt({.worker_threads = 1});
  auto clock = std::make_shared<ManualClock>();
  auto start = clock->now();
  auto h = rt.spawn(clock->sleep(10s));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(9s);
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(h.is_finished());
  clock->advance(1s);
  rt.block_on(h.join());
  EXPECT_EQ(clock->now() - start, 10s);
}

TEST(ManualClock, AdvanceToNextWakesSleepersInDeadlineOrder) {
  Runtime rt({.worker_threads = 1});
  auto clock = std::make_shared<ManualClock>();
  auto start = clock->now();
  auto late = rt.spawn(clock->sleep(1min));
  auto early = rt.spawn(clock->sleep(5s));
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  ASSERT_TRUE(clock->advance_to_next());
  rt.block_on(early.join());
  EXPECT_EQ(clock->now() - start, 5s);
  EXPECT_FALSE(late.is_finished());
  ASSERT_TRUE(clock->advance_to_next());
  rt.block_on(late.join());
  EXPECT_EQ(clock->now() - start, 1min);
  EXPECT_FALSE(clock->advance_to_next());
}

TEST(ManualClock, AutoAdvanceAddsUpSleepsWithoutWaiting) {
  Runtime rt({.worker_threads = 1});
  auto clock = std::make_shared<ManualClock>(/*auto_advance=*/true);
  auto start = clock->now();
  rt.block_on([](std::shared_ptr<ManualClock> clock) -> Awaitable<void> {
    for (int i = 0; i < 10; ++i) co_await clock->sleep(std::chrono::seconds(1 << i));
  }(clock));
  EXPECT_EQ(clock->now() - start, 1023s);
}

TEST(ManualClock, AbortedSleepIsWithdrawn) {
  Runtime rt({.worker_threads = 1});
  auto clock = std::make_shared<ManualClock>();
  auto h = rt.spawn(clock->sleep(1h));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  rt.block_on(h.abort());
  EXPECT_EQ(clock->sleepers(), 0u);
}

TEST(RealClock, SleepsAndSaturatesHugeDurations) {
  Runtime rt({.worker_threads = 1});
  auto clock = Clock::real();
  auto before = clock->now();
  rt.block_on(clock->sleep(5ms));
  EXPECT_GE(clock->now() - before, 5ms);
  EXPECT_EQ(clock->deadline_after(Clock::Duration::max()), Clock::TimePoint::max());
  auto now = clock->now();
  EXPECT_GE(clock->deadline_after(-1s), now);  // negative waits end at once
}

}  // namespace
}  // namespace nyx::async
