/*
 * Converts between seconds since the epoch, milliseconds and calendar fields in integer arithmetic
 * alone. A calendar conversion splits the seconds into a day number and a time of day, and two
 * helpers that undo each other map day numbers to dates. Instants before 1970 are negative, so
 * quotients are rounded down there, which keeps the time of day and the nanoseconds from going
 * negative.
 */
#include "base/time/timestamp.hpp"

#include <limits>

namespace nyx::time {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// C++ division rounds towards zero, so an inexact quotient of unlike signs goes one lower: -1 /
// 400 gives 0, then -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (eras of 400 years,
// each 146097 days, with March as the first month so leap days come last).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);                 // [0, 399]
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is
  // 719468, so the result is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);                    // [0, 146096]
  // Leap days are taken out before dividing by 365, else the era's last day would spill into year
  // 400: 146096 - 100 + 4 - 1 = 145999 gives 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const unsigned mp = (5 * doy + 2) / 153;                                     // [0, 11]
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

Timestamp Timestamp::from_millis(std::int64_t millis) {
  std::int64_t secs = millis / 1000;
  std::int64_t rem = millis % 1000;
  // For -1, secs 0 and rem -1 become -1 and 999.
  if (rem < 0) rem += 1000, --secs;
  return {secs, static_cast<std::uint32_t>(rem) * 1'000'000u};
}

std::int64_t Timestamp::to_millis() const {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t sub = nanos / 1'000'000;
  // Compares before multiplying, since signed overflow would be undefined.
  if (seconds >= 0) return seconds > (kMax - sub) / 1000 ? kMax : seconds * 1000 + sub;
  // seconds * 1000 + sub, arranged so no step leaves the range.
  if (seconds + 1 < (kMin + (1000 - sub)) / 1000) return kMin;
  // With seconds = -1 and sub = 999 this is 0 * 1000 - 1 = -1.
  return (seconds + 1) * 1000 - (1000 - sub);
}

bool is_leap_year(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[(month - 1) % 12];
}

CivilTime to_civil(Timestamp t) {
  std::int64_t days = t.seconds / kSecondsPerDay;
  std::int64_t rem = t.seconds % kSecondsPerDay;
  // Second -1 becomes day -1 with 86399 seconds, 23:59:59.
  if (rem < 0) rem += kSecondsPerDay, --days;
  const auto secs_of_day = static_cast<unsigned>(rem);
  CivilTime c;
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = secs_of_day / 3600;
  c.minute = secs_of_day / 60 % 60;
  c.second = secs_of_day % 60;
  c.nanos = t.nanos;
  return c;
}

Timestamp from_civil(const CivilTime& c) {
  const std::int64_t days = days_from_civil(c.year, c.month, c.day);
  return {days * kSecondsPerDay + c.hour * 3600 + c.minute * 60 + c.second, c.nanos};
}

}  // namespace nyx::time
