#pragma once

#include <cstddef>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::config {

// When the agent hands sub-tasks to child agents on its own.
struct AutoDelegationConfig {
  bool enabled = false;
  bool auto_parallel = true;
  bool allow_manual_delegation = true;
  float min_confidence = 0.72f;
  std::size_t max_tasks = 4;

  // {"enabled", "autoParallel", "allowManualDelegation", "minConfidence",
  // "maxTasks"} in this order.
  void to_json(json::Writer& w) const;
  // From an object (every key optional; "auto_parallel" and
  // "allow_manual_delegation" also read, but not beside their camel-case
  // spelling) or an array of the five values in order.
  static AutoDelegationConfig from_json(const json::Value& v);

  friend bool operator==(const AutoDelegationConfig&, const AutoDelegationConfig&) = default;
};

}  // namespace nyx::config
