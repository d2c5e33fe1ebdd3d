/*
 * Holds a plan's steps and answers what can run next, how far the plan is and whether it is stuck,
 * and converts plans to and from JSON. Steps refer to each other by id, and each lookup is a
 * linear search through the list. Readiness and progress are computed afresh from the steps'
 * statuses on each call, so changing a status is enough to update them.
 */
#include "core/planning/execution_plan.hpp"

#include <algorithm>

#include "base/json/record_reader.hpp"

namespace nyx::planning {
namespace {

// Indexed by the enum's numeric value, for writing and reading alike, so the order must match the
// declaration of Complexity.
constexpr std::string_view kComplexityNames[] = {"Simple", "Medium", "Complex", "VeryComplex"};
constexpr std::string_view kPlanFields[] = {"goal", "steps", "complexity", "required_tools",
                                            "estimated_steps"};

}  // namespace

std::string_view json_name(Complexity complexity) {
  return kComplexityNames[static_cast<std::size_t>(complexity)];
}

Complexity complexity_from_json(const json::Value& v) {
  return static_cast<Complexity>(json::read_unit_variant(v, kComplexityNames));
}

void ExecutionPlan::to_json(json::Writer& w) const {
  w.begin_object()
      .field("goal", goal)
      .field("steps", steps)
      .field("complexity", json_name(complexity))
      .field("required_tools", required_tools)
      .field("estimated_steps", estimated_steps)
      .end_object();
}

json::Value ExecutionPlan::to_value() const {
  json::Value v = json::Value::object();
  v["goal"] = goal;
  json::Value list = json::Value::array();
  for (const auto& s : steps) list.push_back(s.to_value());
  v["steps"] = std::move(list);
  v["complexity"] = json_name(complexity);
  v["required_tools"] = required_tools;
  v["estimated_steps"] = estimated_steps;
  return v;
}

ExecutionPlan ExecutionPlan::create(std::string goal, Complexity complexity) {
  ExecutionPlan plan;
  plan.goal = std::move(goal);
  plan.complexity = complexity;
  return plan;
}

void ExecutionPlan::add_step(Task step) {
  steps.push_back(std::move(step));
  // Replaces whatever estimate was there: a loaded plan with 2 steps and an estimate of 10 has 3
  // after one more step.
  estimated_steps = steps.size();
}

void ExecutionPlan::add_required_tool(std::string name) {
  // Keeps the list free of duplicates and in the order of first mention.
  if (std::find(required_tools.begin(), required_tools.end(), name) != required_tools.end()) return;
  required_tools.push_back(std::move(name));
}

// With duplicate ids the first step wins. The pointer leads into steps, so adding a step can
// invalidate it.
const Task* ExecutionPlan::find_step(std::string_view id) const {
  for (const auto& step : steps) {
    if (step.id == id) return &step;
  }
  return nullptr;
}

// Counts from 1, which leaves 0 free to mean that no step has this id.
std::size_t ExecutionPlan::step_number(std::string_view id) const {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].id == id) return i + 1;
  }
  return 0;
}

// Changes only the first step with this id and ignores an unknown id. The old status is not
// checked.
void ExecutionPlan::mark_status(std::string_view id, TaskStatus status) {
  for (auto& step : steps) {
    if (step.id == id) {
      step.status = status;
      return;
    }
  }
}

std::size_t ExecutionPlan::pending_count() const {
  return static_cast<std::size_t>(std::count_if(
      steps.begin(), steps.end(), [](const Task& t) { return t.status == TaskStatus::Pending; }));
}

// If A is completed, B depends on A and C on B, with both pending, only B is returned. The
// pointers lead into steps and must not be kept across a change to that list.
std::vector<const Task*> ExecutionPlan::get_ready_steps() const {
  std::vector<const Task*> ready;
  for (const auto& step : steps) {
    if (step.status != TaskStatus::Pending) continue;
    // A step without dependencies counts as satisfied, since all_of is true for an empty range.
    const bool satisfied =
        std::all_of(step.dependencies.begin(), step.dependencies.end(), [&](const auto& dep) {
          const Task* found = find_step(dep);
          // A dependency that names no step in the plan is never satisfied, so it holds its step
          // back for good.
          return found != nullptr && found->status == TaskStatus::Completed;
        });
    if (satisfied) ready.push_back(&step);
  }
  return ready;
}

// Two pending steps that depend on each other are the typical case. A plan without pending steps,
// the empty one included, gives false.
bool ExecutionPlan::has_deadlock() const { return pending_count() > 0 && get_ready_steps().empty(); }

float ExecutionPlan::progress() const {
  // Avoids dividing 0 by 0, which would give NaN.
  if (steps.empty()) return 0.0f;
  const auto done = std::count_if(steps.begin(), steps.end(),
                                  [](const Task& t) { return t.status == TaskStatus::Completed; });
  // Converted before dividing, as integer division would give 0 for 1 of 4 steps instead of 0.25.
  return static_cast<float>(done) / static_cast<float>(steps.size());
}

ExecutionPlan ExecutionPlan::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct ExecutionPlan", kPlanFields, json::Form::object_or_sequence);
  ExecutionPlan p;
  p.goal = r.required<std::string>("goal");
  p.steps = r.required<std::vector<Task>>("steps");
  p.complexity = complexity_from_json(r.required<json::Value>("complexity"));
  p.required_tools = r.required<std::vector<std::string>>("required_tools");
  // Taken as stored and not recomputed, so it may differ from the number of steps until add_step
  // is next called.
  p.estimated_steps = r.required<std::uint64_t>("estimated_steps");
  return p;
}

}  // namespace nyx::planning
