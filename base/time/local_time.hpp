#pragma once

#include <cstdint>

#include "base/time/timestamp.hpp"

// Local time. This is the one place the process's time zone is read: the C
// library's rules from TZ, else the system's zone file, read once, at the
// first conversion.
namespace nyx::time {

// Seconds that local time is ahead of UTC at `t` (negative west of
// Greenwich); 0 when the C library cannot convert `t`.
std::int64_t local_utc_offset_seconds(Timestamp t);

// `t` as a calendar date and time of day in the local zone.
CivilTime to_local_civil(Timestamp t);

// Reads TZ again, for a process that changed it while no thread converts a
// time (a test).
void reload_local_time_zone();

}  // namespace nyx::time
