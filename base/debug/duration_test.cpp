/*
 * Checks the text given to durations. The first test passes seconds and nanoseconds straight to
 * format_duration from a table; the second goes through the millisecond and chrono entry points,
 * which both split their value into those two parts and call the same function.
 */
#include "base/debug/duration.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace nyx::debug {
namespace {

struct DurationCase {
  std::uint64_t seconds;
  std::uint32_t nanos;
  const char* text;
};

TEST(DebugDuration, LargestUnitWithExactFraction) {
  const DurationCase cases[] = {
      {30, 0, "30s"},
      {60, 0, "60s"},
      {1, 500'000'000, "1.5s"},
      {1, 1, "1.000000001s"},
      {2, 10'000'000, "2.01s"},
      {0, 150'000'000, "150ms"},
      {0, 1'500'000, "1.5ms"},
      {0, 1'000'001, "1.000001ms"},
      {0, 999'999'999, "999.999999ms"},
      {0, 5'000, "5\u00b5s"},
      {0, 1'001, "1.001\u00b5s"},
      {0, 999, "999ns"},
      {0, 100, "100ns"},
      {0, 1, "1ns"},
      {0, 0, "0ns"},
      {0, 1'000'000'000, "1s"},  // whole seconds carry over
      {UINT64_MAX, 999'999'999, "18446744073709551615.999999999s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_duration(c.seconds, c.nanos), c.text);
  }
}

TEST(DebugDuration, FromMillisecondsAndChronoDurations) {
  using namespace std::chrono;
  EXPECT_EQ(format_duration_ms(0), "0ns");
  EXPECT_EQ(format_duration_ms(1), "1ms");
  EXPECT_EQ(format_duration_ms(999), "999ms");
  EXPECT_EQ(format_duration_ms(1500), "1.5s");
  EXPECT_EQ(format_duration_ms(60'000), "60s");
  // The largest count splits into 18446744073709551 seconds and 615 ms; the narrowing to 32 bits
  // only ever sees a remainder below 1000.
  EXPECT_EQ(format_duration_ms(UINT64_MAX), "18446744073709551.615s");
  EXPECT_EQ(format_duration(milliseconds(150)), "150ms");
  EXPECT_EQ(format_duration(microseconds(5)), "5\u00b5s");
  EXPECT_EQ(format_duration(nanoseconds(1'000'000'001)), "1.000000001s");
  EXPECT_EQ(format_duration(hours(2)), "7200s");
  // The cast to whole seconds truncates 1.5 to 1, and the 0.5 left over becomes 500'000'000 ns.
  EXPECT_EQ(format_duration(duration<double>(1.5)), "1.5s");
  EXPECT_EQ(format_duration(milliseconds(-5)), "0ns");
}

}  // namespace
}  // namespace nyx::debug
