#pragma once

#include <string>
#include <variant>

#include "base/json/writer.hpp"

namespace nyx::hooks {

// How a request was planned, as planning hooks see it.
struct PlanningStrategy {
  enum class Kind { None, StepByStep, TreeOfThoughts, GraphPlanning, Custom };
  Kind kind = Kind::None;
  std::string custom;  // the text of a custom strategy

  // "none", "step_by_step", "tree_of_thoughts", "graph_planning", or {"custom": text}.
  void to_json(json::Writer& w) const;
  friend bool operator==(const PlanningStrategy&, const PlanningStrategy&) = default;
};

}  // namespace nyx::hooks
