#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace nyx::debug {

// The debug form of a span of time: the largest of the units s, ms, µs (U+00B5)
// and ns whose whole part is not zero, with the exact remainder as a decimal
// fraction without trailing zeros: "30s", "1.5s", "150ms", "5µs",
// "1.000000001s", "0ns".
std::string format_duration(std::uint64_t seconds, std::uint32_t nanos);
// The same for a count of milliseconds.
std::string format_duration_ms(std::uint64_t millis);

// A std::chrono duration; a negative one is shown as "0ns" (a span of time in
// this form has no sign).
template <class Rep, class Period>
std::string format_duration(std::chrono::duration<Rep, Period> d) {
  if (d <= d.zero()) return format_duration(0, 0);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return format_duration(static_cast<std::uint64_t>(secs.count()), static_cast<std::uint32_t>(nanos.count()));
}

}  // namespace nyx::debug
