#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace nyx::config {

// A double as an integer of type I with the fraction cut off, clamped to the
// range of I: values beyond either end (infinities included) give that end,
// NaN gives 0. A plain cast is undefined outside the range.
template <std::integral I>
I saturating_cast(double x) {
  if (std::isnan(x)) return 0;
  // Both limits are exact powers of two (or zero) as doubles; the upper one
  // is one above the largest value of I.
  constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<I>::max()) + 1.0;
  if (x <= lo) return std::numeric_limits<I>::min();
  if (x >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(x);
}

}  // namespace nyx::config
