/*
 * Narrows a double to float, sending values beyond the float range to infinity.
 */
#include "sdk/node/options/float_option.hpp"

#include <limits>

namespace nyx::node {

float narrowed_float_option(double value) {
  // 1e39 gives infinity; NaN fails both comparisons and stays NaN.
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (value < std::numeric_limits<float>::lowest()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

}  // namespace nyx::node
