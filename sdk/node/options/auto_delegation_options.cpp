/*
 * Fills the core's delegation settings from the host's options, applying defaults and bounds.
 */
#include "sdk/node/options/auto_delegation_options.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric/narrow_float.hpp"

namespace nyx::node {

config::AutoDelegationConfig js_auto_delegation_to_core(const JsAutoDelegationOptions& options) {
  config::AutoDelegationConfig out;
  out.enabled = options.enabled.value_or(false);
  out.auto_parallel = options.auto_parallel.value_or(true);
  out.allow_manual_delegation = true;
  if (options.min_confidence) {
    const auto confidence = numeric::narrow_to_float(*options.min_confidence);
    // For example 1.7 becomes 1 and -0.2 becomes 0; NaN has no order, so it bypasses the clamp.
    out.min_confidence = std::isnan(confidence) ? confidence : std::clamp(confidence, 0.0f, 1.0f);
  }
  // A given 0 is raised to 1.
  if (options.max_tasks) out.max_tasks = std::max<std::size_t>(*options.max_tasks, 1);
  return out;
}

}  // namespace nyx::node
