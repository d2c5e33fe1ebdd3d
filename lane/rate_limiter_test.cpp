/*
 * Tests the token bucket on a manual clock, which moves only when a test advances it, so refills
 * can be checked to the nanosecond. The last test checks the retry back-off arithmetic, which
 * needs no clock.
 */
#include "lane/rate_limiter.hpp"

#include <gtest/gtest.h>

#include "lane/lane_config.hpp"

namespace nyx::lane {
namespace {

using namespace std::chrono_literals;

// Keeps asking after a refusal, so the result is the number of tokens the bucket could give at
// this instant.
int grants(TokenBucketLimiter& bucket, int asks) {
  int n = 0;
  for (int i = 0; i < asks; ++i) n += bucket.try_acquire() ? 1 : 0;
  return n;
}

TEST(RateLimiterTest, FullBucketThenOneTokenPerWindowShare) {
  auto clock = std::make_shared<async::ManualClock>();
  TokenBucketLimiter bucket({.max_operations = 60, .window = 60s}, clock);
  EXPECT_EQ(grants(bucket, 100), 60);
  // The rate is 1 token per second, so 999 ms is worth 0.999 and adds nothing. The refill instant
  // stays put, and 1 ms more completes the token.
  clock->advance(999ms);
  EXPECT_EQ(grants(bucket, 5), 0);
  clock->advance(1ms);
  EXPECT_EQ(grants(bucket, 5), 1);
  clock->advance(10s);
  EXPECT_EQ(grants(bucket, 20), 10);
  clock->advance(1h);
  EXPECT_EQ(grants(bucket, 100), 60) << "refill stops at the capacity";
}

TEST(RateLimiterTest, FrequentCallsKeepTheFractionsOfATokenUntilItIsDue) {
  auto clock = std::make_shared<async::ManualClock>();
  TokenBucketLimiter bucket({.max_operations = 1, .window = 1s}, clock);
  ASSERT_TRUE(bucket.try_acquire());
  // Asked every 100 ms: no token until a whole second has gone, then one.
  for (int i = 1; i < 10; ++i) {
    clock->advance(100ms);
    EXPECT_FALSE(bucket.try_acquire()) << i;
  }
  // Nine steps were worth 0.9 of a token; the tenth completes it, because the refusals did not
  // move the refill instant.
  clock->advance(100ms);
  EXPECT_TRUE(bucket.try_acquire());
}

TEST(RateLimiterTest, ZeroOperationsRefusesEverything) {
  auto clock = std::make_shared<async::ManualClock>();
  TokenBucketLimiter bucket({.max_operations = 0, .window = 1s}, clock);
  clock->advance(1h);
  EXPECT_EQ(grants(bucket, 10), 0);
  // The rate is infinite here, but the clock stands still after construction, so only the two
  // initial tokens are granted.
  TokenBucketLimiter zero_window({.max_operations = 2, .window = 0s}, clock);
  EXPECT_EQ(grants(zero_window, 10), 2) << "a zero-length window neither crashes nor overflows";
}

// The scheduler sleeps until next_token_at: a wake-up there must find the
// token, and one a nanosecond earlier must not, or it would wake for nothing.
TEST(RateLimiterTest, NextTokenIsDueExactlyWhenTryAcquireFirstSucceeds) {
  struct Case {
    LaneRateLimit limit;
    async::Clock::Duration waited_before;  // after the bucket ran dry
  };
  // Each earlier wait must be worth less than one token, or the deadline would not lie ahead: 100
  // ms at 7 per second is 0.7, and 59 minutes at 1 per hour about 0.98. The zero window is due
  // after 1 ns.
  for (const Case& c : {Case{{2, 1s}, 0ms}, Case{{3, 1s}, 0ms}, Case{{7, 1s}, 100ms}, Case{{1, 1h}, 59min},
                        Case{{1000, 1s}, 0ms}, Case{{2, 0s}, 0ms}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.limit.max_operations << " per " << c.limit.window.count() << " ns");
    auto clock = std::make_shared<async::ManualClock>();
    TokenBucketLimiter bucket(c.limit, clock);
    EXPECT_EQ(bucket.next_token_at(), clock->now()) << "a token is left";
    // The clock stands still while the bucket empties, so the loop ends and the refill instant
    // remains the construction time.
    while (bucket.try_acquire()) {
    }
    clock->advance(c.waited_before);
    const auto due = bucket.next_token_at();
    ASSERT_GT(due, clock->now());
    clock->advance(due - clock->now() - 1ns);
    EXPECT_FALSE(bucket.try_acquire());
    // The deadline is counted from the last refill, not from now, and the refused call added no
    // token.
    EXPECT_EQ(bucket.next_token_at(), due) << "asking again does not move the deadline";
    clock->advance(1ns);
    EXPECT_TRUE(bucket.try_acquire());
  }
  auto clock = std::make_shared<async::ManualClock>();
  TokenBucketLimiter none({.max_operations = 0, .window = 1s}, clock);
  EXPECT_EQ(none.next_token_at(), async::Clock::TimePoint::max());
}

TEST(RetryPolicyTest, BackoffDoublesFromTheInitialDelayUpToTheCap) {
  const LaneRetryPolicy standard{};
  // The scheduler passes the retry count before raising it, so 0 gives the delay ahead of the
  // first retry.
  EXPECT_EQ(standard.backoff(0), 100ms);
  EXPECT_EQ(standard.backoff(1), 200ms);
  EXPECT_EQ(standard.backoff(2), 400ms);
  EXPECT_EQ(standard.backoff(9), 30s) << "51.2 s capped";
  EXPECT_EQ(standard.backoff(4'000'000'000u), 30s) << "an overflowing product is capped, not converted";
  const LaneRetryPolicy fixed{.initial_delay = 250ms, .max_delay = 1s, .multiplier = 1.0, .max_retries = 5};
  EXPECT_EQ(fixed.backoff(3), 250ms);
  const LaneRetryPolicy truncated{
      .initial_delay = 100ms, .max_delay = 30s, .multiplier = 1.5, .max_retries = 3};
  // 100 ms times 1.5 cubed is 337.5 ms, and the fraction is dropped.
  EXPECT_EQ(truncated.backoff(3), 337ms) << "337.5 truncated";
}

}  // namespace
}  // namespace nyx::lane
