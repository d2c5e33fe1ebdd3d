#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "core/planning/agent_goal.hpp"
#include "core/planning/execution_plan.hpp"
#include "core/prompts/agent_style.hpp"

namespace nyx::planning {

// A classified request: what the model made of one prompt before the run.
struct PreAnalysis {
  AgentGoal goal;
  ExecutionPlan execution_plan;
  std::string optimized_input;  // the model's rewrite, else the request as received
  bool requires_planning = false;
  prompts::AgentStyle intent = prompts::AgentStyle::GeneralPurpose;
};

// The verdict of an achievement check, from the model or the fallback.
struct AchievementResponse {
  bool achieved = false;
  float progress = 0.0f;
  std::vector<std::string> remaining_criteria;

  friend bool operator==(const AchievementResponse&, const AchievementResponse&) = default;
};

// Between the model and the planning records: the schemas sent for structured
// output, the readers of the model's replies and the local stand-ins used
// when the model cannot be. Stateless.
namespace llm_planner {

json::Value pre_analysis_schema();
json::Value achievement_schema();

// Each reader gives a whole result or throws nyx::Error with a fixed outer
// message over the reader's failure. A plan of too many steps or with one id
// on two steps is refused, with PlanRefused under the outer message.
PreAnalysis pre_analysis_from_value(const json::Value& value, std::string_view request);
AgentGoal parse_goal_response(std::string_view text);
ExecutionPlan parse_plan_response(std::string_view text);
// Progress is clamped into [0, 1].
AchievementResponse achievement_from_value(const json::Value& value);

// Never fail.
AgentGoal fallback_goal(std::string_view request);
// Sized by the request's length in bytes: 2, 4, 7 or 10 independent steps.
ExecutionPlan fallback_plan(std::string_view request);
// Never achieved; the goal's progress and every criterion as remaining.
AchievementResponse fallback_check_achievement(const AgentGoal& goal, std::string_view current_state);

// The style a pre-analysis intent names, after full lower-casing.
prompts::AgentStyle intent_style(std::string_view intent);
// Exact names; anything else is Medium.
Complexity complexity_from_reply(std::string_view text);

}  // namespace llm_planner
}  // namespace nyx::planning
