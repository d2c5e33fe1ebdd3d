/*
 * Decides which statuses are retried and how long to wait before the next try. A server's
 * Retry-After text is checked strictly and turned into nanoseconds; without one, the wait comes
 * from exponential back-off with jitter. The seed is passed in as an argument, so the same inputs
 * give the same delay.
 */
#include "core/retry/retry_config.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "base/numeric/saturating.hpp"
#include "base/text/ascii_case.hpp"
#include "base/text/trim.hpp"

namespace nyx::retry {

namespace {

// Independent of the locale, and well defined for negative char values, unlike std::isdigit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal floating-point text: digits with an optional fraction (at least one
// digit in all), then an optional exponent. No hexadecimal, no inner blanks.
bool is_decimal_number(std::string_view s) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  // Rejects "" and "." while letting "7." and ".5" through.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    // An exponent mark needs at least one digit after it, so "1e" and "1e+" fail.
    if (i == start) return false;
  }
  return i == s.size();
}

using numeric::saturating_add;
using numeric::saturating_mul;

}  // namespace

bool RetryConfig::is_retryable_status(std::uint16_t status) const {
  return std::find(retryable_statuses.begin(), retryable_statuses.end(), status) != retryable_statuses.end();
}

std::optional<std::chrono::nanoseconds> RetryConfig::parse_retry_after(
    std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view text = nyx::text::trim(*value);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    // The sign is taken off here because std::from_chars accepts no leading plus. A second sign,
    // as in "+-2", then fails the digit check.
    text.remove_prefix(1);
  }
  // Infinity and NaN read as numbers but are never an acceptable delay.
  for (std::string_view special : {"inf", "infinity", "nan"}) {
    if (nyx::text::equals_ignoring_ascii_case(text, special)) return std::nullopt;
  }
  if (!is_decimal_number(text)) return std::nullopt;
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Out of range is an overflow (far above 300) or an underflow (not above 0).
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) seconds = -seconds;
  if (!(seconds > 0.0 && seconds <= 300.0)) return std::nullopt;
  return std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

std::chrono::milliseconds backoff_delay(const RetryConfig& config, std::uint32_t attempt,
                                        std::uint64_t seed) {
  // Also keeps the shift below the width of 64 bits; a larger shift would be undefined.
  const std::uint32_t exponent = std::min<std::uint32_t>(attempt, 10);
  std::uint64_t base = saturating_mul(config.initial_delay_ms, std::uint64_t{1} << exponent);
  // The cap comes before the jitter, so a base of 30000 can still give a delay of up to 37500.
  base = std::min(base, config.max_delay_ms);
  std::uint64_t delay = base;
  if (base >= 4) {
    const std::uint64_t q = base / 4;
    // Mixing in the attempt number gives one seed different offsets on different attempts. For a
    // base of 1000, q is 250 and the delay is 750 plus a remainder from 0 to 500.
    const std::uint64_t h = seed ^ (static_cast<std::uint64_t>(attempt) * 0x517CC1B727220A95ULL);
    delay = saturating_add(base - q, h % (2 * q + 1));
  }
  constexpr auto kMax =
      static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  // Clamped before the cast, because a value above the signed maximum would turn negative.
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(delay, kMax)));
}

std::uint64_t jitter_seed() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A negative count would leave a negative remainder, which the unsigned cast would turn into a
  // huge number.
  if (since_epoch.count() < 0) return 0;
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch) % std::chrono::seconds(1);
  return static_cast<std::uint64_t>(nanos.count());
}

}  // namespace nyx::retry
