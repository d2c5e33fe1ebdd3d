/*
 * Checks both directions of the RFC 3339 conversion, mostly with tables of cases. Formatting and
 * parsing are each compared with literal values as well as with each other, because a mistake
 * shared by both would survive a round trip. Refused inputs are paired with the innermost message
 * of the Error, and a separate test checks the complete message. Table rows are traced by their
 * text, so a failure names its case.
 */
#include "base/time/rfc3339.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/error.hpp"

namespace nyx::time {
namespace {

constexpr std::int64_t kMar2025 = 1740830405;  // 2025-03-01T12:00:05Z

// One formatting request and the exact text it must give.
struct FormatCase {
  Timestamp t;
  UtcSuffix suffix;
  SecondsFormat format;
  const char* text;
};

TEST(Rfc3339, Format) {
  using enum SecondsFormat;
  constexpr auto Z = UtcSuffix::Z;
  constexpr auto N = UtcSuffix::NumericZero;
  // The first number is whole seconds and the second counts forward from there, so {-1, 0} is
  // 23:59:59 exactly, while from_millis(-1) is {-1, 999'000'000} and prints as 23:59:59.999.
  const FormatCase cases[] = {
      // Shortest exact fraction: none, 3, 6 or 9 digits.
      {{kMar2025, 0}, Z, AutoSi, "2025-03-01T12:00:05Z"},
      {{kMar2025, 250'000'000}, Z, AutoSi, "2025-03-01T12:00:05.250Z"},
      {{kMar2025, 250'000}, Z, AutoSi, "2025-03-01T12:00:05.000250Z"},
      {{kMar2025, 1}, Z, AutoSi, "2025-03-01T12:00:05.000000001Z"},
      {{kMar2025, 123'456'000}, Z, AutoSi, "2025-03-01T12:00:05.123456Z"},
      {{kMar2025, 999'999'999}, Z, AutoSi, "2025-03-01T12:00:05.999999999Z"},
      {{kMar2025, 250'000'000}, N, AutoSi, "2025-03-01T12:00:05.250+00:00"},
      {{kMar2025, 0}, N, AutoSi, "2025-03-01T12:00:05+00:00"},
      // Fixed digits truncate.
      {{kMar2025, 0}, Z, Millis, "2025-03-01T12:00:05.000Z"},
      {{kMar2025, 999'999'999}, Z, Millis, "2025-03-01T12:00:05.999Z"},
      {{kMar2025, 1'500}, Z, Micros, "2025-03-01T12:00:05.000001Z"},
      {{kMar2025, 1'500}, N, Nanos, "2025-03-01T12:00:05.000001500+00:00"},
      {{kMar2025, 999'999'999}, Z, Secs, "2025-03-01T12:00:05Z"},
      // Before 1970, leap days, the ends of four-digit years and beyond.
      {{-1, 0}, Z, AutoSi, "1969-12-31T23:59:59Z"},
      {Timestamp::from_millis(-1), Z, AutoSi, "1969-12-31T23:59:59.999Z"},
      {{-2203891200, 0}, Z, AutoSi, "1900-03-01T00:00:00Z"},
      {{1709208000, 0}, Z, AutoSi, "2024-02-29T12:00:00Z"},
      {{9223372036, 854'775'807}, Z, AutoSi, "2262-04-11T23:47:16.854775807Z"},
      {{9223372800, 0}, Z, AutoSi, "2262-04-12T00:00:00Z"},
      {{253402300799, 999'999'999}, Z, AutoSi, "9999-12-31T23:59:59.999999999Z"},
      {{-62167219200, 0}, Z, AutoSi, "0000-01-01T00:00:00Z"},
      {{253402300800, 0}, Z, AutoSi, "+10000-01-01T00:00:00Z"},
      {{-62167219201, 0}, N, AutoSi, "-0001-12-31T23:59:59+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_rfc3339(c.t, c.suffix, c.format), c.text);
  }
  // Leaves out suffix and format to pin the defaults: Z and the shortest exact fraction.
  EXPECT_EQ(format_rfc3339({kMar2025, 5'000'000}), "2025-03-01T12:00:05.005Z");
}

// AutoSi leaves out only zeros, so reading the text back must give an equal Timestamp. The samples
// stay within years 0000 to 9999, because the signed years written outside that range are refused
// by the parser.
TEST(Rfc3339, RoundTripsEveryFourDigitYearForm) {
  const Timestamp samples[] = {
      {0, 0},
      {kMar2025, 250'000'000},
      {kMar2025, 250'000},
      {kMar2025, 7},
      {-1, 999'000'000},
      {-14182940, 1},
      {951782400, 0},
      {9223372036, 854'775'807},
      {9223372037, 0},
      {253402300799, 999'999'999},
      {-62167219200, 0},
  };
  for (const auto& t : samples) {
    for (auto suffix : {UtcSuffix::Z, UtcSuffix::NumericZero}) {
      const std::string text = format_rfc3339(t, suffix);
      SCOPED_TRACE(text);
      EXPECT_EQ(parse_rfc3339(text), t);
    }
    // Nine fixed digits make the parser read fractions that AutoSi shortens, such as .250000000,
    // and all zeros for a whole second.
    const std::string nanos = format_rfc3339(t, UtcSuffix::Z, SecondsFormat::Nanos);
    EXPECT_EQ(parse_rfc3339(nanos), t) << nanos;
  }
}

struct ParseCase {
  const char* text;
  Timestamp t;
};

// Rows that expect kMar2025 with no nanoseconds spell one instant in different ways;
// 06:30:05-05:30, for example, is 12:00:05 UTC.
TEST(Rfc3339, ParseConvertsOffsetsAndAcceptsCommonVariants) {
  // Sums show the offset at work: -23:59 is 23 * 3600 + 59 * 60 = 86340 seconds, added to the time
  // as written. In the last row this lands in year 10000, which is accepted because only the
  // written year is limited to four digits.
  const ParseCase cases[] = {
      {"2025-03-01T14:00:05+02:00", {kMar2025, 0}},
      {"2025-03-01T06:30:05-05:30", {kMar2025, 0}},
      {"2025-03-01T12:00:05-00:00", {kMar2025, 0}},
      {"2025-03-01T12:00:05z", {kMar2025, 0}},
      {"2025-03-01t12:00:05Z", {kMar2025, 0}},
      {"2025-03-01 12:00:05Z", {kMar2025, 0}},
      {"2025-03-01T06:30:05\u221205:30", {kMar2025, 0}},
      // Across midnight and a year boundary through the offset.
      {"2025-01-01T01:00:00+02:00", {1735689600 - 3600, 0}},
      {"2024-12-31T23:59:59-23:59", {1735689599 + 86340, 0}},
      {"2024-02-29T23:00:00-01:00", {1709251200, 0}},
      // Fractions of any length up to nine digits, more are dropped.
      {"2025-03-01T12:00:05.5Z", {kMar2025, 500'000'000}},
      {"2025-03-01T12:00:05.25Z", {kMar2025, 250'000'000}},
      {"2025-03-01T12:00:05.0000001Z", {kMar2025, 100}},
      {"2025-03-01T12:00:05.123456789999Z", {kMar2025, 123'456'789}},
      {"2025-03-01T12:00:05.000Z", {kMar2025, 0}},
      // A leap second reads as the start of the next second.
      {"2016-12-31T23:59:60Z", {1483228800, 0}},
      {"2016-12-31T23:59:60.5Z", {1483228800, 500'000'000}},
      // Before 1970 and the four-digit ends.
      {"1969-12-31T23:59:59.999Z", {-1, 999'000'000}},
      {"0000-01-01T00:00:00Z", {-62167219200, 0}},
      {"0000-01-01T00:00:00+01:00", {-62167219200 - 3600, 0}},
      {"9999-12-31T23:59:59-23:59", {253402300799 + 86340, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_rfc3339(c.text), c.t);
  }
}

// The reason is matched against the innermost message, not the full text of the Error.
struct BadCase {
  const char* text;
  const char* reason;
};

// With several faults in one text, the order of the checks decides the reason.
// "2024-13-01Tgarbage" stops at the month, but 30 February passes the first day check, which
// allows 1 to 31, and then fails on the "g".
TEST(Rfc3339, RefusesInvalidTextWithReason) {
  constexpr auto kRange = "input is out of range";
  constexpr auto kInvalid = "input contains invalid characters";
  constexpr auto kShort = "premature end of input";
  constexpr auto kLong = "trailing input";
  // Fields have fixed widths, so a missing digit shows up as a wrong character: "24-01-01" is read
  // as "24-0" for the year and fails on the dash. An end of input where a separator, digit or
  // offset is due counts as premature instead.
  const BadCase cases[] = {
      {"2023-02-29T00:00:00Z", kRange},
      {"2024-02-30T00:00:00Z", kRange},
      {"2100-02-29T00:00:00Z", kRange},
      {"2024-04-31T00:00:00Z", kRange},
      {"2024-00-10T00:00:00Z", kRange},
      {"2024-13-10T00:00:00Z", kRange},
      {"2024-01-00T00:00:00Z", kRange},
      {"2024-01-32T00:00:00Z", kRange},
      {"2024-01-01T24:00:00Z", kRange},
      {"2024-01-01T23:60:00Z", kRange},
      {"2024-01-01T23:59:61Z", kRange},
      {"2024-01-01T00:00:00+24:00", kRange},
      {"2024-01-01T00:00:00+01:60", kRange},
      // A field out of range is reported before later syntax faults.
      {"2024-13-01Tgarbage", kRange},
      {"2024-02-30Tgarbage", kInvalid},
      {"", kShort},
      {"2024-01-01", kShort},
      {"2024-01-01T00:00:00", kShort},
      {"2024-01-01T00:00:00.", kShort},
      {"2024-01-01T00:00:00+01", kShort},
      {"2024-01-01T00:00:00+01:0", kShort},
      {"2024-01-01T00:00:00Zjunk", kLong},
      {"2024-01-01T00:00:00Z ", kLong},
      {"2024-01-01T00:00:00.5Z0", kLong},
      {" 2024-01-01T00:00:00Z", kInvalid},
      {"24-01-01T00:00:00Z", kInvalid},
      {"+2024-01-01T00:00:00Z", kInvalid},
      {"+10000-01-01T00:00:00Z", kInvalid},
      {"-0001-12-31T23:59:59Z", kInvalid},
      {"2024/01/01T00:00:00Z", kInvalid},
      {"2024-01-01X00:00:00Z", kInvalid},
      {"2024-01-01T0:00:00Z", kInvalid},
      {"2024-01-01T00:00:00.Z", kInvalid},
      {"2024-01-01T00:00:00UTC", kInvalid},
      {"2024-01-01T00:00:00+0100", kInvalid},
      {"2024-01-01T00:00:00+01:x0", kInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_rfc3339(c.text);
      // Reached only if nothing was thrown; ADD_FAILURE records it and lets the remaining rows
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      // The last entry of the chain is the innermost message.
      EXPECT_EQ(e.chain().back(), c.reason);
    }
  }
}

TEST(Rfc3339, ErrorNamesTheInputQuoted) {
  try {
    // Two faults at once: the newline after the Z is found before the day is checked against
    // February, so the trailing input is reported.
    parse_rfc3339("2024-02-30T00:00:00Z\n");
    FAIL() << "accepted";
  } catch (const Error& e) {
    // The message shows the newline escaped, and what() puts the reason after the outer message
    // and a colon.
    EXPECT_STREQ(e.what(), "invalid RFC 3339 date-time \"2024-02-30T00:00:00Z\\n\": trailing input");
  }
}

}  // namespace
}  // namespace nyx::time
