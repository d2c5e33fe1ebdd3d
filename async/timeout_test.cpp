/*
 * Checks with_timeout on the real clock and on a ManualClock: who wins the race, what the result
 * holds, and that the loser has been cancelled by the time the call returns. Real-time limits
 * serve where the outcome does not hinge on exact timing; the boundary at 30 seconds is tested by
 * moving the manual clock.
 */
#include "async/timeout.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "async/cancellation_token.hpp"
#include "async/runtime.hpp"

namespace nyx::async {
namespace {

using namespace std::chrono_literals;

class TimeoutTest : public ::testing::Test {
 protected:
  Runtime rt{{.worker_threads = 2}};
};

// Waits on a token nobody cancels; records how it ended.
Awaitable<int> wait_forever(CancellationToken never, std::atomic<int>* state) {
  *state = 1;
  try {
    co_await never.cancelled();
  } catch (...) {
    *state = 2;  // cancelled from outside
    // Rethrown so that the cancellation ends the body; state 3 would mean the wait had returned
    // normally.
    throw;
  }
  *state = 3;
  co_return 0;
}

TEST_F(TimeoutTest, TimesOutAndCancelsTheInnerWork) {
  CancellationToken never;
  std::atomic<int> state{0};
  auto r = rt.block_on(with_timeout(20ms, wait_forever(never, &state)));
  EXPECT_FALSE(r.has_value());
  // The inner work had wound down by the time with_timeout returned.
  EXPECT_EQ(state.load(), 2);
}

TEST_F(TimeoutTest, FinishedWorkWinsEvenAtZero) {
  auto quick = []() -> Awaitable<int> { co_return 5; };
  // Work and timer can both be ready here. The work is the first argument of the biased select, so
  // its value is kept.
  EXPECT_EQ(rt.block_on(with_timeout(0ms, quick())), 5);
  EXPECT_EQ(rt.block_on(with_timeout(1h, quick())), 5);
}

TEST_F(TimeoutTest, VoidWorkAndExceptions) {
  auto nothing = []() -> Awaitable<void> { co_return; };
  // Void work yields an engaged optional, which tells finishing apart from timing out.
  EXPECT_TRUE(rt.block_on(with_timeout(1s, nothing())).has_value());
  auto fails = []() -> Awaitable<int> {
    throw std::runtime_error("inner");
    co_return 0;
  };
  EXPECT_THROW(rt.block_on(with_timeout(1s, fails())), std::runtime_error);
}

TEST_F(TimeoutTest, ManualClockDecidesTheTimeOut) {
  auto clock = std::make_shared<ManualClock>();
  CancellationToken release;
  auto h = rt.spawn(with_timeout(clock, 30s, release.cancelled()));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(29s);
  // At 29s of 30s nothing may fire; the short real sleep gives the workers time to expose a timer
  // that fires early.
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(h.is_finished());
  clock->advance(1s);
  EXPECT_FALSE(rt.block_on(h.join()).has_value());
  EXPECT_EQ(clock->sleepers(), 0u);

  auto h2 = rt.spawn(with_timeout(clock, 30s, release.cancelled()));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  release.cancel();
  EXPECT_TRUE(rt.block_on(h2.join()).has_value());
  EXPECT_EQ(clock->sleepers(), 0u);  // the lost sleep was withdrawn
}

TEST_F(TimeoutTest, LimitBeyondTheClockRangeNeverElapses) {
  CancellationToken done;
  // Adding the largest duration to the current time would overflow, and a wrapped deadline would
  // lie in the past and end the wait at once.
  auto h = rt.spawn(with_timeout(Clock::Duration::max(), done.cancelled()));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(h.is_finished());
  done.cancel();
  EXPECT_TRUE(rt.block_on(h.join()).has_value());
}

}  // namespace
}  // namespace nyx::async
