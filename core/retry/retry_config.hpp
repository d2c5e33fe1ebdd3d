#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace nyx::retry {

// The retry policy of one model client; every client holds its own copy.
struct RetryConfig {
  std::vector<std::uint16_t> retryable_statuses{408, 429, 500, 502, 503, 504, 529};
  std::uint64_t initial_delay_ms = 1000;
  std::uint64_t max_delay_ms = 30000;  // cap of the computed back-off (not of Retry-After)
  std::uint32_t max_retries = 10;      // retries after the first attempt

  bool is_retryable_status(std::uint16_t status) const;

  // The delay a Retry-After header demands: a decimal number of seconds in
  // (0, 300], fractions and exponents allowed. Anything else (an HTTP date,
  // 0, a negative or larger number) demands none.
  static std::optional<std::chrono::nanoseconds> parse_retry_after(std::optional<std::string_view> value);

  friend bool operator==(const RetryConfig&, const RetryConfig&) = default;
};

// The back-off before retry number `attempt` + 1 (attempt counts from 0)
// without a Retry-After: initial_delay_ms * 2^min(attempt, 10), capped at
// max_delay_ms, then moved by up to a quarter either way by `seed`. A base
// below 4 ms is used as it is.
std::chrono::milliseconds backoff_delay(const RetryConfig& config, std::uint32_t attempt, std::uint64_t seed);

// The jitter seed: the nanosecond part of the wall clock (0 before the epoch).
std::uint64_t jitter_seed();

}  // namespace nyx::retry
