/*
 * Creates goals and converts them to and from JSON. Output goes either straight to a writer or
 * into a generic value, with the same keys both ways, and reading goes through a record reader
 * that is given the list of known fields.
 */
#include "core/planning/agent_goal.hpp"

#include <chrono>
#include <cmath>

#include "base/json/record_reader.hpp"

namespace nyx::planning {
namespace {

// A new field must be added here and in to_json, to_value and from_json alike.
constexpr std::string_view kGoalFields[] = {"description", "success_criteria", "progress",
                                            "achieved",    "created_at",       "achieved_at"};

}  // namespace

void AgentGoal::to_json(json::Writer& w) const {
  w.begin_object()
      .field("description", description)
      .field("success_criteria", success_criteria)
      .field("progress", progress)
      .field("achieved", achieved)
      .field("created_at", created_at)
      .field("achieved_at", achieved_at)
      .end_object();
}

// Widening keeps the float's exact value, so a progress of 0.1f appears as about 0.10000000149 and
// not as 0.1.
json::Value AgentGoal::to_value() const {
  json::Value v = json::Value::object();
  v["description"] = description;
  v["success_criteria"] = success_criteria;
  // A float kept in a generic value is widened; a non-finite one is null.
  v["progress"] = std::isfinite(progress) ? json::Value(static_cast<double>(progress)) : json::Value(nullptr);
  v["achieved"] = achieved;
  v["created_at"] = created_at;
  v["achieved_at"] = achieved_at ? json::Value(*achieved_at) : json::Value(nullptr);
  return v;
}

AgentGoal AgentGoal::create(std::string description) {
  AgentGoal goal;
  goal.description = std::move(description);
  // The cast drops the fraction: 1'700'000'000.9 seconds becomes 1'700'000'000.
  goal.created_at =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return goal;
}

AgentGoal AgentGoal::from_json(const json::Value& v) {
  // Accepts the goal as an object or as a sequence.
  json::RecordReader r(v, "struct AgentGoal", kGoalFields, json::Form::object_or_sequence);
  AgentGoal g;
  g.description = r.required<std::string>("description");
  g.success_criteria = r.required<std::vector<std::string>>("success_criteria");
  g.progress = r.required<float>("progress");
  g.achieved = r.required<bool>("achieved");
  g.created_at = r.required<std::int64_t>("created_at");
  g.achieved_at = r.optional<std::int64_t>("achieved_at");
  return g;
}

}  // namespace nyx::planning
