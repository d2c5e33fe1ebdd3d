#pragma once

#include <cstdint>

#include "base/time/timestamp.hpp"

// Local time. This is the one place the process's time zone is read: the C
// library's rules from TZ (read again on every call, so a changed TZ takes
// effect), else the system's zone file.
namespace nyx::time {

// Seconds that local time is ahead of UTC at `t` (negative west of
// Greenwich); 0 when the C library cannot convert `t`.
std::int64_t local_utc_offset_seconds(Timestamp t);

// `t` as a calendar date and time of day in the local zone.
CivilTime to_local_civil(Timestamp t);

}  // namespace nyx::time
