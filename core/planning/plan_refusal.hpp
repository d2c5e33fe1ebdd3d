#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "core/planning/execution_plan.hpp"

namespace nyx::planning {

// Every change of a step reports the whole step list, so a run's cost grows
// with the square of its steps.
inline constexpr std::size_t kMaxPlanSteps = 256;

// A plan a reader will not hand on; its message says why.
class PlanRefused : public Error {
 public:
  using Error::Error;
};

// Why a plan is refused as read: more than kMaxPlanSteps steps, or one id on
// two steps (a lookup by id finds only the first, so the second would stay
// pending while the run keeps picking it).
std::optional<std::string> plan_shape_refusal(const ExecutionPlan& plan);

// Why a plan cannot be run to its end: a shape refusal, no steps, a
// dependency on an id no step has, or a dependency cycle.
std::optional<std::string> plan_run_refusal(const ExecutionPlan& plan);

}  // namespace nyx::planning
