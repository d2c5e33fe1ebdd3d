#pragma once

#include <compare>
#include <cstdint>

namespace nyx::time {

// A point in UTC time as whole seconds since 1970-01-01T00:00:00Z plus the
// nanoseconds into that second. Unlike a single 64-bit nanosecond count it
// covers any date people write (the nanosecond count runs out in year 2262).
// Leap seconds are not represented: a second is always 1e9 nanoseconds.
struct Timestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0 ..= 999'999'999

  // Floor division, so -1 ms is 1969-12-31T23:59:59.999Z.
  static Timestamp from_millis(std::int64_t millis);
  // Milliseconds since the epoch, rounded towards negative infinity and
  // saturated at the ends of the 64-bit range.
  std::int64_t to_millis() const;

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// A calendar date and time of day in the proleptic Gregorian calendar, UTC.
struct CivilTime {
  std::int64_t year = 1970;  // astronomical: year 0 is 1 BC
  unsigned month = 1;        // 1 ..= 12
  unsigned day = 1;          // 1 ..= 31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::uint32_t nanos = 0;

  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

bool is_leap_year(std::int64_t year);
unsigned days_in_month(std::int64_t year, unsigned month);

// Pure arithmetic on days; no C library time zone state is touched.
CivilTime to_civil(Timestamp t);
// The fields must be in range (month 1-12, day valid for the month, hour < 24,
// minute < 60, second < 60, nanos < 1e9) and the year within +/- 100 billion.
Timestamp from_civil(const CivilTime& c);

}  // namespace nyx::time
