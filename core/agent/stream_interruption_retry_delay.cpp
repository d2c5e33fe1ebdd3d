/*
 * Computes a capped, jittered exponential wait; one overload draws the jitter from the wall clock
 * and passes it to the other, which is deterministic.
 */
#include "core/agent/stream_interruption_retry_delay.hpp"

#include <algorithm>

namespace nyx::agent {

std::chrono::milliseconds stream_interruption_retry_delay(std::uint32_t restarts, std::uint64_t nanos) {
  // The exponent is clamped before shifting, since a shift of 64 or more is undefined. Five
  // restarts give 32000, capped to 30000.
  const std::uint64_t base = std::min<std::uint64_t>(1000ULL << std::min<std::uint32_t>(restarts, 10), 30000);
  // Wrapping multiplication, on purpose.
  const std::uint64_t mix = nanos ^ (static_cast<std::uint64_t>(restarts) * 0x517cc1b727220a95ULL);
  // For base 1000 this is 750 + mix % 501, so 750 to 1250.
  const std::uint64_t d = base - base / 4 + mix % ((base / 2) | 1);
  return std::chrono::milliseconds(d);
}

std::chrono::milliseconds stream_interruption_retry_delay(std::uint32_t restarts) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::uint64_t nanos = ns < 0 ? 0 : static_cast<std::uint64_t>(ns % 1'000'000'000);
  return stream_interruption_retry_delay(restarts, nanos);
}

}  // namespace nyx::agent
