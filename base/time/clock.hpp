#pragma once

#include <cstdint>

#include "base/time/timestamp.hpp"

namespace nyx::time {

// The wall clock, which can jump (NTP, the user); use it for dates only.
Timestamp now();
// Wall-clock milliseconds since the Unix epoch (negative before 1970).
std::int64_t now_millis();
// Milliseconds of a clock that never goes back, counted from an arbitrary
// start; use it for durations and deadlines.
std::int64_t monotonic_millis();

}  // namespace nyx::time
