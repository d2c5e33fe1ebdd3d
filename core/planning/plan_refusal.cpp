/*
 * Decides whether an execution plan can be accepted, returning a message for the first fault found
 * and nullopt when there is none. The run check starts with the shape check, so the ids are unique
 * and the step count is bounded before it builds its id index. It then takes steps whose
 * dependencies are all ordered, and any left over cannot run.
 */
#include "core/planning/plan_refusal.hpp"

#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

namespace nyx::planning {

std::optional<std::string> plan_shape_refusal(const ExecutionPlan& plan) {
  if (plan.steps.size() > kMaxPlanSteps) {
    return fmt::format("the plan has {} steps, more than {}", plan.steps.size(), kMaxPlanSteps);
  }
  // The keys are views into the plan's own id strings, so the map must not outlive the plan or see
  // its steps change.
  std::unordered_map<std::string_view, std::size_t> seen;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    if (!seen.emplace(plan.steps[i].id, i).second) {
      return fmt::format("the step id '{}' is given to more than one step", plan.steps[i].id);
    }
  }
  return std::nullopt;
}

std::optional<std::string> plan_run_refusal(const ExecutionPlan& plan) {
  if (auto refusal = plan_shape_refusal(plan)) return refusal;
  if (plan.steps.empty()) return "the plan has no steps";
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) index.emplace(plan.steps[i].id, i);

  // Kahn's order over the dependency edges: what is left over waits on a cycle.
  std::vector<std::size_t> waiting(plan.steps.size(), 0);
  std::vector<std::vector<std::size_t>> dependants(plan.steps.size());
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    for (const auto& dependency : plan.steps[i].dependencies) {
      const auto found = index.find(dependency);
      if (found == index.end()) {
        return fmt::format("step '{}' depends on '{}', which no step has as its id", plan.steps[i].id,
                           dependency);
      }
      // A dependency listed twice adds two edges and two counts, which cancel out later: with
      // {"b", "c", "b"} the step waits on 3 and b releases it twice.
      dependants[found->second].push_back(i);
      ++waiting[i];
    }
  }
  std::vector<std::size_t> unblocked;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    if (waiting[i] == 0) unblocked.push_back(i);
  }
  std::size_t ordered = 0;
  while (!unblocked.empty()) {
    const std::size_t step = unblocked.back();
    unblocked.pop_back();
    ++ordered;
    for (const std::size_t dependant : dependants[step]) {
      if (--waiting[dependant] == 0) unblocked.push_back(dependant);
    }
  }
  if (ordered == plan.steps.size()) return std::nullopt;
  // Names the first blocked step in plan order, which may merely depend on a cycle.
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    if (waiting[i] > 0) return fmt::format("step '{}' waits on a dependency cycle", plan.steps[i].id);
  }
  return std::nullopt;
}

}  // namespace nyx::planning
