/*
 * Checks local-time conversion under zones written as POSIX TZ rules, whose offsets are spelled
 * out in the string itself.
 */
#include "base/time/local_time.hpp"

#include <gtest/gtest.h>

#include "base/time/rfc3339.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scoped_time_zone.hpp"

namespace nyx::time {
namespace {

TEST(LocalTimeTest, FollowsTheZoneInTzAcrossTheDateLine) {
  const Timestamp t = parse_rfc3339("2025-03-01T22:30:00Z");
  struct Case {
    const char* tz;
    std::int64_t offset;
    unsigned day;
    unsigned hour;
  };
  // POSIX counts offsets west of Greenwich as positive, so JST-9 is nine hours ahead of UTC: 22:30
  // on the 1st becomes 07:30 on the 2nd.
  for (const Case& c : {Case{"UTC0", 0, 1, 22}, Case{"JST-9", 9 * 3600, 2, 7}, Case{"EST5", -5 * 3600, 1, 17},
                        Case{"IST-5:30", 5 * 3600 + 1800, 2, 4}}) {
    nyx::testing::ScopedTimeZone tz{c.tz};
    EXPECT_EQ(local_utc_offset_seconds(t), c.offset) << c.tz;
    const CivilTime local = to_local_civil(t);
    EXPECT_EQ(local.day, c.day) << c.tz;
    EXPECT_EQ(local.hour, c.hour) << c.tz;
  }
}

TEST(LocalTimeTest, DaylightSavingFollowsTheInstant) {
  // Summer time runs from the last Sunday of March to the last Sunday of October, so January is
  // one hour ahead and July two.
  nyx::testing::ScopedTimeZone tz{"CET-1CEST,M3.5.0,M10.5.0/3"};
  EXPECT_EQ(local_utc_offset_seconds(parse_rfc3339("2025-01-15T12:00:00Z")), 3600);
  EXPECT_EQ(local_utc_offset_seconds(parse_rfc3339("2025-07-15T12:00:00Z")), 7200);
}

// Conversions on many threads cannot each read TZ again: a changed TZ is
// taken only when asked for.
TEST(LocalTimeTest, TheZoneIsReadOnceUntilReloaded) {
  const Timestamp t = parse_rfc3339("2025-03-01T22:30:00Z");
  nyx::testing::ScopedTimeZone tz{"JST-9"};
  EXPECT_EQ(local_utc_offset_seconds(t), 9 * 3600);
  // Changes the variable alone, so the old offset must hold until the reload.
  nyx::testing::ScopedEnv changed{{"TZ", "EST5"}};
  EXPECT_EQ(local_utc_offset_seconds(t), 9 * 3600);
  reload_local_time_zone();
  EXPECT_EQ(local_utc_offset_seconds(t), -5 * 3600);
}

}  // namespace
}  // namespace nyx::time
