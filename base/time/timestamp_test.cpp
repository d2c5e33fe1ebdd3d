/*
 * Checks Timestamp arithmetic against fixed instants, against a calendar counted day by day, and
 * at the limits of 64-bit milliseconds. The day count relies on days_in_month, so leap years and
 * month lengths also have a test of their own with literal answers. The final test reads the real
 * clocks and can therefore check only order and a lower bound.
 */
#include "base/time/timestamp.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "base/time/clock.hpp"

namespace nyx::time {
namespace {

struct CivilCase {
  std::int64_t seconds;
  CivilTime civil;
};

TEST(Timestamp, CivilFieldsOfKnownInstants) {
  // Many rows sit on the two sides of a boundary, such as -1 and 0 or the last second of 9999 and
  // the first of 10000, where wrong rounding or a wrong year shift would show.
  const CivilCase cases[] = {
      {0, {1970, 1, 1, 0, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59, 0}},
      {-14182940, {1969, 7, 20, 20, 17, 40, 0}},
      {951782400, {2000, 2, 29, 0, 0, 0, 0}},
      {1709208000, {2024, 2, 29, 12, 0, 0, 0}},
      {1735689599, {2024, 12, 31, 23, 59, 59, 0}},
      {-2203891200, {1900, 3, 1, 0, 0, 0, 0}},
      {-11670912001, {1600, 2, 29, 23, 59, 59, 0}},
      {9223372036, {2262, 4, 11, 23, 47, 16, 0}},  // where 64-bit nanoseconds end
      {9223372800, {2262, 4, 12, 0, 0, 0, 0}},
      {253402300799, {9999, 12, 31, 23, 59, 59, 0}},
      {253402300800, {10000, 1, 1, 0, 0, 0, 0}},
      {-62135596800, {1, 1, 1, 0, 0, 0, 0}},
      {-62167219200, {0, 1, 1, 0, 0, 0, 0}},
      {-62167219201, {-1, 12, 31, 23, 59, 59, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(to_civil({c.seconds, 0}), c.civil);
    // The same row read backwards shows that from_civil undoes to_civil.
    EXPECT_EQ(from_civil(c.civil).seconds, c.seconds);
  }
}

// Walks day by day across four centuries around the epoch (a full Gregorian
// cycle, both signs) and checks each date against a plain calendar count.
TEST(Timestamp, DayByDayAgreesWithCalendarWalk) {
  // Only this start comes from from_civil. After it, seconds grow by 86400 and the expected date
  // by one day each round.
  CivilTime expected{1770, 1, 1, 0, 0, 0, 0};
  std::int64_t seconds = from_civil(expected).seconds;
  for (int i = 0; i < 146097 * 1 + 366; ++i, seconds += 86400) {
    // 3723 seconds is 01:02:03, so the time of day must be split off without moving the date, also
    // where seconds are negative.
    const CivilTime got = to_civil({seconds + 3723, 5});
    ASSERT_EQ(got.year, expected.year);
    ASSERT_EQ(got.month, expected.month) << expected.year;
    ASSERT_EQ(got.day, expected.day) << expected.year << "-" << expected.month;
    ASSERT_EQ(got.hour * 3600 + got.minute * 60 + got.second, 3723u);
    ASSERT_EQ(got.nanos, 5u);
    // Carries as a calendar does: past the month's last day to the 1st, past December to January
    // of the next year.
    if (++expected.day > days_in_month(expected.year, expected.month)) {
      expected.day = 1;
      if (++expected.month > 12) expected.month = 1, ++expected.year;
    }
  }
}

// Century years are leap only when 400 divides them, so 2000 is and 1900 is not; the rule also
// holds for year 0 and negative years.
TEST(Timestamp, LeapYears) {
  EXPECT_TRUE(is_leap_year(2000));
  EXPECT_TRUE(is_leap_year(2024));
  EXPECT_TRUE(is_leap_year(0));
  EXPECT_TRUE(is_leap_year(-4));
  EXPECT_FALSE(is_leap_year(1900));
  EXPECT_FALSE(is_leap_year(2023));
  EXPECT_FALSE(is_leap_year(-1));
  EXPECT_EQ(days_in_month(2024, 2), 29u);
  EXPECT_EQ(days_in_month(2100, 2), 28u);
  EXPECT_EQ(days_in_month(2023, 4), 30u);
}

TEST(Timestamp, MillisecondsRoundDownAndSaturate) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t millis;
    Timestamp t;
  };
  // The limits end in 807 and 808. kMin therefore rounds down to one second earlier plus 192 ms,
  // as -808 = -1000 + 192.
  const Case cases[] = {
      {0, {0, 0}},
      {1, {0, 1'000'000}},
      {1999, {1, 999'000'000}},
      {-1, {-1, 999'000'000}},
      {-1000, {-1, 0}},
      {-1001, {-2, 999'000'000}},
      {kMax, {kMax / 1000, 807'000'000}},
      {kMin, {kMin / 1000 - 1, 192'000'000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.millis);
    EXPECT_EQ(Timestamp::from_millis(c.millis), c.t);
    // The rows hold whole milliseconds, so the way back is exact, even at both limits.
    EXPECT_EQ(c.t.to_millis(), c.millis);
  }
  // Sub-millisecond nanoseconds are dropped towards the past.
  EXPECT_EQ((Timestamp{-1, 999'999'999}).to_millis(), -1);
  EXPECT_EQ((Timestamp{kMax, 0}).to_millis(), kMax);
  EXPECT_EQ((Timestamp{kMin, 0}).to_millis(), kMin);
  // 807 ms is the last that fits in this second, so 808 saturates.
  EXPECT_EQ((Timestamp{kMax / 1000, 808'000'000}).to_millis(), kMax);
}

TEST(Timestamp, OrdersBySecondsThenNanos) {
  EXPECT_LT((Timestamp{-1, 999'999'999}), (Timestamp{0, 0}));
  EXPECT_LT((Timestamp{5, 1}), (Timestamp{5, 2}));
}

TEST(Clock, WallAndMonotonicClocksAdvance) {
  const std::int64_t wall = now_millis();
  EXPECT_GT(wall, 1'600'000'000'000);  // after 2020
  EXPECT_LE(wall, now().to_millis());
  const std::int64_t a = monotonic_millis();
  // Two reads can fall in the same millisecond, so equal values pass.
  EXPECT_LE(a, monotonic_millis());
}

}  // namespace
}  // namespace nyx::time
