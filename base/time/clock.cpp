/*
 * Reads the system's clocks through one helper and turns each reading into the units the callers
 * work in.
 */
#include "base/time/clock.hpp"

#include <ctime>

namespace nyx::time {

namespace {
timespec read_clock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return ts;
}
}  // namespace

Timestamp now() {
  const timespec ts = read_clock(CLOCK_REALTIME);
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::int64_t now_millis() { return now().to_millis(); }

std::int64_t monotonic_millis() {
  const timespec ts = read_clock(CLOCK_MONOTONIC);
  // Rounds down to whole milliseconds: 2 s and 3'999'999 ns give 2003.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace nyx::time
