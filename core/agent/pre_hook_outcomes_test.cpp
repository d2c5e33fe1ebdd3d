/*
 * Checks the planning text built from hook data, as exact strings, and the strategy chosen for a
 * plan. Both functions under test depend only on their arguments, so the cases need no fixture.
 */
#include "core/agent/pre_hook_outcomes.hpp"

#include <gtest/gtest.h>

namespace nyx::agent {
namespace {

using R = hooks::HookResult;

TEST(PrePlanningModificationsTest, TaskAndGuidanceSections) {
  struct Case {
    std::string_view request;
    std::optional<json::Value> modified;
    std::string expected;
  };
  // The first four rows hold no usable object or an empty one, so the request returns as it was.
  // The others cover key precedence, an echoed task, and guidance; section breaks are compared
  // exactly, so a changed newline fails here.
  for (const Case& c : std::initializer_list<Case>{
           {"req", std::nullopt, "req"},
           {"req", json::Value::object(), "req"},
           {"req", json::Value::array({1}), "req"},
           {"req", json::Value("x"), "req"},
           {"req", json::Value{{"modified_task", "  "}, {"prompt", "X"}},
            "Original user request:\nreq\n\nHook-modified planning task:\nX"},
           {"  req  ", json::Value{{"task_description", "req"}}, "  req  "},
           {"req", json::Value{{"hints", {"a", 3, " ", "b"}}},
            "req\n\nPlanning hook guidance:\nHints:\n- a\n- b"},
           {"req", json::Value{{"selected_strategy", "x"}, {"planning_template", "t"}},
            "req\n\nPlanning hook guidance:\nSelected strategy: x\n\nPlanning template:\nt"},
           {"req", json::Value{{"hints", " h "}}, "req\n\nPlanning hook guidance:\nHints:\n- h"},
       }) {
    EXPECT_EQ(apply_pre_planning_modifications(c.request, c.modified), c.expected);
  }
}

TEST(PlanningStrategyForPlanTest, AnyDependencyMakesAGraph) {
  planning::ExecutionPlan plan;
  EXPECT_EQ(planning_strategy_for_plan(plan).kind, hooks::PlanningStrategy::Kind::StepByStep);
  plan.steps = {planning::Task::create("1", "a"), planning::Task::create("2", "b"),
                planning::Task::create("3", "c")};
  EXPECT_EQ(planning_strategy_for_plan(plan).kind, hooks::PlanningStrategy::Kind::StepByStep);
  // Only the last step gets a dependency, so a check that looked no further than the first step
  // would fail.
  plan.steps[2].dependencies = {"1"};
  EXPECT_EQ(planning_strategy_for_plan(plan).kind, hooks::PlanningStrategy::Kind::GraphPlanning);
}

}  // namespace
}  // namespace nyx::agent
