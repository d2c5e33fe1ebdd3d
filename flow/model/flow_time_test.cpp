/*
 * Runs add_flow_millis over a table of starts and counts, then sends each accepted sum through
 * format_flow_time and read_flow_time to show that the text loses nothing.
 */
#include "flow/model/flow_time.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "base/json/value.hpp"

namespace nyx::flow {
namespace {

TEST(FlowTime, AddedMillisStayWithinWhatTheLogCanHold) {
  const FlowTime t{1'740'830'405, 999'500'000};       // 2025-03-01T12:00:05.9995Z
  const FlowTime last{253'402'300'799, 999'999'999};  // 9999-12-31T23:59:59.999999999Z
  struct Case {
    FlowTime from;
    std::uint64_t millis;
    // nullopt where the addition must be refused. 1 << 62 milliseconds passes the signed 64-bit
    // check and fails on the year limit, while 1 << 63 already fails the first check.
    std::optional<FlowTime> expected;
  } cases[] = {
      {t, 0, t},
      {t, 5000, FlowTime{1'740'830'410, 999'500'000}},
      {t, 1, FlowTime{1'740'830'406, 500'000}},  // the nanoseconds carry into the seconds
      {FlowTime{253'402'300'799, 0}, 999, FlowTime{253'402'300'799, 999'000'000}},
      {FlowTime{253'402'300'799, 0}, 1000, std::nullopt},
      {last, 0, last},
      {last, 1, std::nullopt},
      {t, std::uint64_t{1} << 62, std::nullopt},
      {t, std::uint64_t{1} << 63, std::nullopt},
      {t, std::numeric_limits<std::uint64_t>::max(), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = add_flow_millis(c.from, c.millis);
    // The count is printed on failure to tell the rows apart.
    EXPECT_EQ(got, c.expected) << c.millis;
    // Whatever it gives can be written and read back.
    if (got) EXPECT_EQ(read_flow_time(json::Value(format_flow_time(*got))), *got);
  }
}

}  // namespace
}  // namespace nyx::flow
