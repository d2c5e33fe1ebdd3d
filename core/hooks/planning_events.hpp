#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/hooks/planning_strategy.hpp"

namespace nyx::hooks {

// The payload of pre_planning: a request about to be planned.
struct PrePlanningEvent {
  std::string session_id;
  std::string task_description;
  std::vector<PlanningStrategy> available_strategies;
  std::optional<json::Value> constraints;  // written as null when absent

  // Keys in byte order.
  void to_json(json::Writer& w) const;
  friend bool operator==(const PrePlanningEvent&, const PrePlanningEvent&) = default;
};

// The payload of post_planning: the plan made, or why none was.
struct PostPlanningEvent {
  std::string session_id;
  std::string task_description;
  PlanningStrategy strategy_used;
  std::vector<std::string> subtasks;
  bool success = false;
  std::optional<std::string> error;  // written as null when absent

  // Keys in byte order.
  void to_json(json::Writer& w) const;
  friend bool operator==(const PostPlanningEvent&, const PostPlanningEvent&) = default;
};

}  // namespace nyx::hooks
