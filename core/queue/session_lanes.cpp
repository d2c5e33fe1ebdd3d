/*
 * Builds the lane library's settings for a session lane by combining the host's per-lane
 * concurrency limits and optional timeout with fixed values, and gives each lane its serving
 * priority.
 */
#include "core/queue/session_lanes.hpp"

#include <chrono>

#include "async/clock.hpp"

namespace nyx::queue {
namespace {

// Indexed by the numeric value of SessionLane, so the entries must stay in the order of its
// enumerators.
constexpr std::uint8_t kPriorities[] = {1, 2, 4, 5};

std::uint64_t max_concurrency(SessionLane lane, const SessionQueueConfig& c) {
  switch (lane) {
    case SessionLane::Control: return c.control_max_concurrency;
    case SessionLane::Query: return c.query_max_concurrency;
    case SessionLane::Execute: return c.execute_max_concurrency;
    // Leaves the switch for the return below it, so every path yields a value.
    case SessionLane::Generate: break;
  }
  return c.generate_max_concurrency;
}

}  // namespace

std::uint8_t session_lane_priority(SessionLane lane) { return kPriorities[static_cast<std::size_t>(lane)]; }

lane::LaneConfig session_lane_config(SessionLane lane, const SessionQueueConfig& config) {
  using namespace std::chrono_literals;
  lane::LaneConfig out;
  out.min_concurrency = 1;
  out.max_concurrency = static_cast<std::size_t>(max_concurrency(lane, config));
  out.retry_policy =
      lane::LaneRetryPolicy{.initial_delay = 100ms, .max_delay = 30s, .multiplier = 2.0, .max_retries = 3};
  // Without a configured timeout, out.default_timeout keeps whatever LaneConfig starts with.
  if (config.default_timeout_ms) {
    out.default_timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(
        async::saturating_duration(*config.default_timeout_ms));
  }
  if (lane == SessionLane::Generate) {
    out.rate_limit = lane::LaneRateLimit{.max_operations = 60, .window = 60s};
    out.with_priority_boost(lane::PriorityBoostConfig::standard(300s));
  }
  return out;
}

}  // namespace nyx::queue
