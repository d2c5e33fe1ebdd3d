#include "base/debug/duration.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace nyx::debug {

namespace {

// `whole` then, when `frac` (a count of 1/(divisor*10) units) is not zero, a
// point and its digits up to the last non-zero one.
std::string with_fraction(std::uint64_t whole, std::uint32_t frac, std::uint32_t divisor, const char* unit) {
  std::string out = fmt::format("{}", whole);
  if (frac > 0) {
    out += '.';
    while (frac > 0) {
      out += static_cast<char>('0' + frac / divisor);
      frac %= divisor;
      divisor /= 10;
    }
  }
  out += unit;
  return out;
}

}  // namespace

std::string format_duration(std::uint64_t seconds, std::uint32_t nanos) {
  // Nanoseconds beyond a second carry over, as a span of time normalises them.
  const std::uint64_t carry = nanos / 1'000'000'000u;
  seconds = seconds > UINT64_MAX - carry ? UINT64_MAX : seconds + carry;
  nanos %= 1'000'000'000u;
  if (seconds > 0) return with_fraction(seconds, nanos, 100'000'000, "s");
  if (nanos >= 1'000'000) return with_fraction(nanos / 1'000'000, nanos % 1'000'000, 100'000, "ms");
  if (nanos >= 1'000) return with_fraction(nanos / 1'000, nanos % 1'000, 100, "\u00b5s");
  return fmt::format("{}ns", nanos);
}

std::string format_duration_ms(std::uint64_t millis) {
  return format_duration(millis / 1000, static_cast<std::uint32_t>(millis % 1000) * 1'000'000u);
}

}  // namespace nyx::debug
