/*
 * Checks a clock moved by hand, the real clock, and the conversion of unsigned counts to clock
 * durations. Where a test moves manual time itself, it first spawns the sleep and waits until the
 * clock counts the sleeper, so the advance cannot race the worker that starts the sleep. Joining
 * the handle then lets the woken task finish before its effects are checked.
 */
#include "async/clock.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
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
  // A real pause gives the worker time to run a sleep woken too early; without it the next check
  // could pass merely because the task had not run yet.
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(h.is_finished());
  // 9s + 1s lands exactly on the 10s deadline, so reaching it must be enough.
  clock->advance(1s);
  rt.block_on(h.join());
  EXPECT_EQ(clock->now() - start, 10s);
}

TEST(ManualClock, AdvanceToNextWakesSleepersInDeadlineOrder) {
  Runtime rt({.worker_threads = 1});
  auto clock = std::make_shared<ManualClock>();
  auto start = clock->now();
  // The later deadline is spawned first, so waking in spawn order would fail the test.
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
  // Both sleeps have ended, so there is no next deadline to move to.
  EXPECT_FALSE(clock->advance_to_next());
}

TEST(ManualClock, AutoAdvanceAddsUpSleepsWithoutWaiting) {
  Runtime rt({.worker_threads = 1});
  auto clock = std::make_shared<ManualClock>(/*auto_advance=*/true);
  auto start = clock->now();
  rt.block_on([](std::shared_ptr<ManualClock> clock) -> Awaitable<void> {
    for (int i = 0; i < 10; ++i) co_await clock->sleep(std::chrono::seconds(1 << i));
  }(clock));
  // 1 + 2 + 4 + ... + 512 = 1023 seconds, all of it manual time.
  EXPECT_EQ(clock->now() - start, 1023s);
}

TEST(ManualClock, AbortedSleepIsWithdrawn) {
  Runtime rt({.worker_threads = 1});
  auto clock = std::make_shared<ManualClock>();
  auto h = rt.spawn(clock->sleep(1h));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  // Blocks until the abort is done, so the count below is read after the withdrawal.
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
  // Read before the call, so a deadline set to a slightly later now still passes.
  auto now = clock->now();
  EXPECT_GE(clock->deadline_after(-1s), now);  // negative waits end at once
}

TEST(SaturatingDuration, CountsPastTheClocksRangeMeanNever) {
  constexpr auto kMax = Clock::Duration::max();
  // The division rounds down, so this many milliseconds fit and one more does not:
  // 9,223,372,036,854 for a signed 64-bit nanosecond count.
  constexpr std::uint64_t kLastMs = static_cast<std::uint64_t>(kMax.count() / 1'000'000);
  struct Case {
    std::uint64_t ms;
    Clock::Duration want;
  };
  for (const Case& c : {
           Case{0, Clock::Duration::zero()},
           Case{1, 1ms},
           Case{600'000, 10min},
           Case{kLastMs, std::chrono::milliseconds(kLastMs)},  // the last count that fits
           Case{kLastMs + 1, kMax},
           Case{10'000'000'000'000, kMax},  // 10^13 ms: overflows nanoseconds unchecked
           Case{std::numeric_limits<std::int64_t>::max(), kMax},
           Case{std::uint64_t{1} << 63, kMax},  // negative once cast to a signed count
           Case{std::numeric_limits<std::uint64_t>::max(), kMax},
       }) {
    EXPECT_EQ(saturating_duration(c.ms), c.want) << c.ms;
  }
  EXPECT_EQ(saturating_duration<std::ratio<1>>(86'400), 24h);
  // 2^40 seconds is about 1.1 * 10^12, far above the roughly 9.2 * 10^9 that fit in such a count.
  EXPECT_EQ(saturating_duration<std::ratio<1>>(std::uint64_t{1} << 40), kMax);
  static_assert(saturating_duration(5) == 5ms);
}

TEST(SaturatingDuration, HugeTimeOutsNeverFire) {
  Runtime rt({.worker_threads = 1});
  for (std::uint64_t ms : {std::uint64_t{10'000'000'000'000}, std::numeric_limits<std::uint64_t>::max()}) {
    // Manual time: a deadline at the end of time is never reached.
    auto manual = std::make_shared<ManualClock>();
    auto h = rt.spawn(manual->sleep(saturating_duration(ms)));
    ASSERT_TRUE(manual->wait_for_sleepers(1));
    // A hundred years must leave the sleeper parked, as its deadline is the clock's maximum.
    manual->advance(std::chrono::hours(24 * 365 * 100));
    EXPECT_EQ(manual->sleepers(), 1u) << ms;
    // Time will not end this sleep, so it is aborted before the next pass.
    rt.block_on(h.abort());
    // Real time: a short wait beats the time-out.
    auto timed = rt.block_on(with_timeout(saturating_duration(ms), Clock::real()->sleep(20ms)));
    EXPECT_TRUE(timed.has_value()) << ms;
  }
}

}  // namespace
}  // namespace nyx::async
