#pragma once

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/time/timestamp.hpp"

namespace nyx::lane {

// A lane's priority rises step by step as its oldest waiting command nears a
// deadline counted from its submission, and goes to the top once it is due.
// This is the lane's own stepped boost, not the session's boost setting.
struct PriorityBoostConfig {
  struct Step {
    std::chrono::nanoseconds threshold;  // remaining time at or under which the step applies
    std::uint8_t boost;
    friend bool operator==(const Step&, const Step&) = default;
  };

  std::vector<Step> boosts;  // largest threshold first; equal ones in the order added
  std::chrono::nanoseconds deadline{0};
  bool enabled = false;

  PriorityBoostConfig& with_boost(std::chrono::nanoseconds threshold, std::uint8_t boost);

  // Enabled, with steps at 75 %, 50 %, 25 % and 10 % of the deadline giving
  // boosts 1, 2, 3 and 4.
  static PriorityBoostConfig standard(std::chrono::nanoseconds deadline);

  friend bool operator==(const PriorityBoostConfig&, const PriorityBoostConfig&) = default;
};

// The form a lane holds: its own copy of the configuration.
using PriorityBooster = PriorityBoostConfig;

// The effective priority (lower is served first) of a lane whose oldest
// waiting command was submitted at `created_at`, at the UTC time `now`.
std::uint8_t calculate_priority(const PriorityBooster& booster, std::uint8_t base_priority,
                                time::Timestamp created_at, time::Timestamp now);

}  // namespace nyx::lane
