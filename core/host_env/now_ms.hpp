#pragma once

#include <cstdint>

namespace nyx::subagent_task_tracker {

// Wall-clock milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t now_ms();

}  // namespace nyx::subagent_task_tracker
