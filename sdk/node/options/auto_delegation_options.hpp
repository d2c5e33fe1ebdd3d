#pragma once

#include <cstdint>
#include <optional>

#include "core/config/auto_delegation_config.hpp"

namespace nyx::node {

// An `AutoDelegationOptions` object as read from JavaScript.
struct JsAutoDelegationOptions {
  std::optional<bool> enabled;
  std::optional<bool> auto_parallel;
  std::optional<double> min_confidence;
  std::optional<std::uint32_t> max_tasks;
};

// The settings with manual delegation allowed; the confidence narrowed and
// clamped to 0..1 (NaN kept), at least one task.
config::AutoDelegationConfig js_auto_delegation_to_core(const JsAutoDelegationOptions& options);

}  // namespace nyx::node
