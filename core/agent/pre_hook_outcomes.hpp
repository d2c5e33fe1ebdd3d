#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/value.hpp"
#include "core/hooks/hook_result.hpp"
#include "core/hooks/planning_strategy.hpp"
#include "core/planning/execution_plan.hpp"

namespace nyx::agent {

// The planning text after a pre_planning hook's modified data: a replacement
// task beside the original request and the hook's guidance, when it gave any.
std::string apply_pre_planning_modifications(std::string_view request, std::optional<json::Value> modified);

// A planning error that a pre_planning hook caused.
struct PlanningHookError {
  std::string message;
  friend bool operator==(const PlanningHookError&, const PlanningHookError&) = default;
};

// The text to plan, or why planning stops, for a pre_planning outcome.
std::variant<std::string, PlanningHookError> pre_planning_outcome(hooks::HookResult result,
                                                                  std::string_view request);

// graph_planning when any step depends on another, else step_by_step.
hooks::PlanningStrategy planning_strategy_for_plan(const planning::ExecutionPlan& plan);

}  // namespace nyx::agent
