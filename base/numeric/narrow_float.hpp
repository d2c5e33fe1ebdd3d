#pragma once

#include <limits>

namespace nyx::numeric {

// A double narrowed to a float: beyond the float range an infinity of that
// sign (a plain cast is undefined there); NaN stays NaN.
constexpr float narrow_to_float(double x) {
  if (x > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (x < std::numeric_limits<float>::lowest()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(x);
}

}  // namespace nyx::numeric
