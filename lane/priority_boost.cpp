/*
 * Computes a lane's effective priority from the age of its oldest command. A configuration holds
 * thresholds of remaining time, which with_boost keeps sorted from largest to smallest;
 * calculate_priority walks them in that order and lets the last one that applies decide. No clock
 * is read here: the caller passes the current time.
 */
#include "lane/priority_boost.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nyx::lane {
namespace {

using std::chrono::nanoseconds;

nanoseconds scaled(nanoseconds d, double factor) {
  const double ns = std::floor(static_cast<double>(d.count()) * factor);
  // The limit becomes 2^63 as a double, so the strict comparison admits only what fits below it;
  // being negated, it also turns a NaN into max().
  if (!(ns < static_cast<double>(std::numeric_limits<nanoseconds::rep>::max()))) return nanoseconds::max();
  return nanoseconds(static_cast<nanoseconds::rep>(ns));
}

// Signed nanoseconds from `a` to `b`, saturated.
__int128 nanos_between(time::Timestamp a, time::Timestamp b) {
  // The nanosecond part may be negative: from 10.9 s to 12.1 s it is 2,000,000,000 - 800,000,000 =
  // 1,200,000,000.
  return (static_cast<__int128>(b.seconds) - a.seconds) * 1'000'000'000 +
         (static_cast<__int128>(b.nanos) - a.nanos);
}

}  // namespace

PriorityBoostConfig& PriorityBoostConfig::with_boost(nanoseconds threshold, std::uint8_t boost) {
  boosts.push_back({threshold, boost});
  std::stable_sort(boosts.begin(), boosts.end(),
                   [](const Step& a, const Step& b) { return a.threshold > b.threshold; });
  return *this;
}

PriorityBoostConfig PriorityBoostConfig::standard(nanoseconds deadline) {
  PriorityBoostConfig c;
  c.enabled = true;
  c.deadline = deadline;
  c.with_boost(scaled(deadline, 0.75), 1)
      .with_boost(scaled(deadline, 0.5), 2)
      .with_boost(scaled(deadline, 0.25), 3)
      .with_boost(scaled(deadline, 0.1), 4);
  return c;
}

std::uint8_t calculate_priority(const PriorityBooster& booster, std::uint8_t base_priority,
                                time::Timestamp created_at, time::Timestamp now) {
  if (!booster.enabled) return base_priority;
  // A nanosecond count always fits a signed count of milliseconds, so no
  // deadline here is too large to express.
  const __int128 deadline_ns = booster.deadline.count();
  const __int128 remaining = nanos_between(now, created_at) + deadline_ns;
  if (remaining <= 0) return 0;
  if (booster.boosts.empty()) return base_priority;
  // Rounded down to whole milliseconds, so a step can apply less than 1 ms early; the overdue
  // check above uses full nanoseconds.
  const __int128 remaining_ms = remaining / 1'000'000;
  std::uint8_t boost = 0;
  // There is no break, so the smallest threshold reached wins, which relies on the descending
  // order. With 150 s left of 300 s, the standard steps at 225 s and 150 s both apply and boost
  // ends at 2.
  for (const auto& step : booster.boosts) {
    if (static_cast<__int128>(step.threshold.count()) >= remaining_ms * 1'000'000) boost = step.boost;
  }
  // Tested before subtracting, as 3 - 9 cast to uint8_t would give 250, the wrong end of the
  // scale.
  return boost >= base_priority ? 0 : static_cast<std::uint8_t>(base_priority - boost);
}

}  // namespace nyx::lane
