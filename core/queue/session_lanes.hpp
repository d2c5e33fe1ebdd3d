#pragma once

#include <cstdint>

#include "core/config/session_queue_config.hpp"
#include "lane/lane_config.hpp"

namespace nyx::queue {

// The lane library settings of one session lane. Every lane gets the same
// fixed retry policy (3 retries, 100 ms doubling, at most 30 s) and the
// command time limit "defaultTimeoutMs"; only the prompt lane has a rate
// limit (60 per 60 s) and the standard boost over 300 s. The settings that are
// only carried (retryPolicy, rateLimit, ...) change nothing here.
lane::LaneConfig session_lane_config(SessionLane lane, const SessionQueueConfig& config);

// 1, 2, 4, 5: a lower number is served first.
std::uint8_t session_lane_priority(SessionLane lane);

}  // namespace nyx::queue
