#pragma once

#include <cmath>

namespace nyx::memory {

// "Higher first" for ranking keys that may be NaN: a strict weak order in
// which NaN comes after every number and equals itself, so sorting never
// meets an inconsistent comparison.
inline bool ranks_before(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a > b;
}

}  // namespace nyx::memory
