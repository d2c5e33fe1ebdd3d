#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::planning {

// A goal a run tries to achieve, with its achievement bookkeeping.
struct AgentGoal {
  std::string description;
  std::vector<std::string> success_criteria;
  float progress = 0.0f;  // estimated fraction achieved
  bool achieved = false;
  std::int64_t created_at = 0;              // whole Unix seconds
  std::optional<std::int64_t> achieved_at;  // whole Unix seconds

  // No criteria, not achieved, made now.
  static AgentGoal create(std::string description);

  // All six keys; "achieved_at" null when absent.
  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  // "achieved_at" may be missing or null; the rest is required.
  static AgentGoal from_json(const json::Value& v);

  friend bool operator==(const AgentGoal&, const AgentGoal&) = default;
};

}  // namespace nyx::planning
