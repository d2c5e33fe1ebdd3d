#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "lane/priority_boost.hpp"
#include "lane/rate_limiter.hpp"

namespace nyx::lane {

// How a lane retries a failed command.
struct LaneRetryPolicy {
  std::chrono::nanoseconds initial_delay{std::chrono::milliseconds(100)};
  std::chrono::nanoseconds max_delay{std::chrono::seconds(30)};
  double multiplier = 2.0;
  std::uint32_t max_retries = 3;  // after the first attempt; 0: none

  // The wait before retry number `retry_count` + 1: initial_delay (whole
  // milliseconds) times multiplier^retry_count, truncated to whole
  // milliseconds and capped at max_delay.
  std::chrono::nanoseconds backoff(std::uint32_t retry_count) const;

  friend bool operator==(const LaneRetryPolicy&, const LaneRetryPolicy&) = default;
};

// The settings of one lane.
struct LaneConfig {
  std::optional<std::size_t> pressure_threshold;
  std::optional<PriorityBoostConfig> priority_boost;
  LaneRetryPolicy retry_policy;
  std::optional<std::chrono::nanoseconds> default_timeout;  // per command run; none: no limit
  std::optional<LaneRateLimit> rate_limit;
  std::size_t min_concurrency = 1;  // reported only
  // Most commands running at once. 0 is run as 1 (with a warning when the
  // lane is made) rather than leaving the lane stuck; the value itself is kept.
  std::size_t max_concurrency = 1;

  LaneConfig& with_priority_boost(PriorityBoostConfig boost) {
    priority_boost = std::move(boost);
    return *this;
  }
  std::size_t effective_max_concurrency() const { return max_concurrency == 0 ? 1 : max_concurrency; }

  friend bool operator==(const LaneConfig&, const LaneConfig&) = default;
};

}  // namespace nyx::lane
