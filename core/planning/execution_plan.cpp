#include "core/planning/execution_plan.hpp"

#include "base/json/record_reader.hpp"

namespace nyx::planning {
namespace {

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

ExecutionPlan ExecutionPlan::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct ExecutionPlan", kPlanFields, json::Form::object_or_sequence);
  ExecutionPlan p;
  p.goal = r.required<std::string>("goal");
  p.steps = r.required<std::vector<Task>>("steps");
  p.complexity = complexity_from_json(r.required<json::Value>("complexity"));
  p.required_tools = r.required<std::vector<std::string>>("required_tools");
  p.estimated_steps = r.required<std::uint64_t>("estimated_steps");
  return p;
}

}  // namespace nyx::planning
