/*
 * Pins the priority at exact ages around each threshold, then the special cases and the order of
 * steps. Times are built from one fixed start and passed in as arguments, so no test depends on
 * the real clock.
 */
#include "lane/priority_boost.hpp"

#include <gtest/gtest.h>

#include "base/time/rfc3339.hpp"

namespace nyx::lane {
namespace {

using namespace std::chrono_literals;

time::Timestamp after_start(std::int64_t millis_after_start) {
  static const auto start = time::parse_rfc3339("2025-03-01T12:00:00Z");
  return time::Timestamp::from_millis(start.to_millis() + millis_after_start);
}

TEST(PriorityBoostTest, StandardThreeHundredSecondsStepsDownFromFiveToZero) {
  const auto boost = PriorityBoostConfig::standard(300s);
  ASSERT_EQ(boost.boosts.size(), 4u);
  EXPECT_EQ(boost.boosts[0], (PriorityBoostConfig::Step{225s, 1}));
  EXPECT_EQ(boost.boosts[3], (PriorityBoostConfig::Step{30s, 4}));
  // Age and remaining time add up to 300 s: at 74,999 ms there are 225,001 ms left, just over the
  // first threshold, and one millisecond later boost 1 applies and 5 becomes 4.
  struct Case {
    std::int64_t age_ms;
    std::uint8_t priority;
  };
  // Equality with a threshold takes its boost; overdue is 0.
  const Case cases[] = {{0, 5},       {74'999, 5},  {75'000, 4},  {149'999, 4}, {150'000, 3}, {225'000, 2},
                        {269'999, 2}, {270'000, 1}, {299'999, 1}, {300'000, 0}, {900'000, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(calculate_priority(boost, 5, after_start(0), after_start(c.age_ms)), c.priority)
        << "age " << c.age_ms << " ms";
  }
}

TEST(PriorityBoostTest, DisabledEmptyAndLargeBoosts) {
  auto boost = PriorityBoostConfig::standard(300s);
  boost.enabled = false;
  EXPECT_EQ(calculate_priority(boost, 5, after_start(0), after_start(1'000'000)), 5)
      << "disabled never changes a priority";

  // Without steps the base priority holds until the deadline: at 9,999 ms one millisecond is left,
  // at 10,000 ms none.
  PriorityBoostConfig empty{.boosts = {}, .deadline = 10s, .enabled = true};
  EXPECT_EQ(calculate_priority(empty, 7, after_start(0), after_start(9'999)), 7);
  EXPECT_EQ(calculate_priority(empty, 7, after_start(0), after_start(10'000)), 0) << "overdue with no steps";

  PriorityBoostConfig big{.boosts = {}, .deadline = 10s, .enabled = true};
  // At an age of 6 s there are 4 s left, within the 5 s threshold, so boost 9 meets base 3.
  big.with_boost(5s, 9);
  EXPECT_EQ(calculate_priority(big, 3, after_start(0), after_start(6'000)), 0)
      << "a boost above the base stops at 0";
}

TEST(PriorityBoostTest, WithBoostKeepsLargestThresholdFirstStably) {
  PriorityBoostConfig c;
  // The two 3 s steps must keep the order they were added in, because calculate_priority takes the
  // later of equal thresholds, here boost 4.
  c.with_boost(1s, 1).with_boost(3s, 2).with_boost(2s, 3).with_boost(3s, 4);
  std::vector<PriorityBoostConfig::Step> want{{3s, 2}, {3s, 4}, {2s, 3}, {1s, 1}};
  EXPECT_EQ(c.boosts, want);
}

}  // namespace
}  // namespace nyx::lane
