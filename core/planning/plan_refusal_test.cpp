// Which plans can be run to their end.
#include "core/planning/plan_refusal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace nyx::planning {
namespace {

using Steps = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Adds the steps in table order, which the expected messages rely on: the step named is the first
// faulty one in the plan.
ExecutionPlan plan_with_steps(const Steps& steps) {
  ExecutionPlan plan = ExecutionPlan::create("g", Complexity::Medium);
  for (const auto& [id, deps] : steps) {
    Task t = Task::create(id, "do " + id);
    t.dependencies = deps;
    plan.add_step(std::move(t));
  }
  return plan;
}

// Each step depends on the one before it, so a count of 3 gives s0, s1 on s0 and s2 on s1; a count
// of 0 gives no steps.
Steps step_chain(std::size_t count) {
  Steps steps;
  for (std::size_t i = 0; i < count; ++i) {
    steps.push_back({"s" + std::to_string(i), i == 0
                                                  ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"s" + std::to_string(i - 1)}});
  }
  return steps;
}

TEST(PlanRefusal, OnlyPlansThatCanRunToTheirEndPass) {
  struct Case {
    const char* name;
    Steps steps;
    std::optional<std::string> refusal;
  };
  // The two chains sit on either side of kMaxPlanSteps, and the longer has no other fault, so only
  // its size can refuse it. In the diamond, d lists b twice and must still become runnable.
  const Case cases[] = {
      {"diamond", {{"a", {}}, {"b", {"a"}}, {"c", {"a"}}, {"d", {"b", "c", "b"}}}, std::nullopt},
      {"dependency listed before its step", {{"b", {"a"}}, {"a", {}}}, std::nullopt},
      {"256 in a chain", step_chain(256), std::nullopt},
      {"no steps", {}, "the plan has no steps"},
      {"257 steps", step_chain(257), "the plan has 257 steps, more than 256"},
      {"repeated id", {{"s", {}}, {"s", {}}}, "the step id 's' is given to more than one step"},
      {"unknown dependency",
       {{"a", {}}, {"b", {"ghost"}}},
       "step 'b' depends on 'ghost', which no step has as its id"},
      {"on itself", {{"a", {"a"}}}, "step 'a' waits on a dependency cycle"},
      {"cycle behind a runnable step",
       {{"a", {}}, {"b", {"c"}}, {"c", {"b"}}},
       "step 'b' waits on a dependency cycle"},
      {"dependant of a cycle",
       {{"x", {"y"}}, {"y", {"z"}}, {"z", {"y"}}},
       "step 'x' waits on a dependency cycle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan_run_refusal(plan_with_steps(c.steps)), c.refusal);
  }
  // The readers' part: only the step count and repeated ids.
  EXPECT_EQ(plan_shape_refusal(plan_with_steps({})), std::nullopt);
  // An unknown id and a step that depends on itself would both fail plan_run_refusal, yet they
  // pass the shape check because it never looks at dependencies.
  EXPECT_EQ(plan_shape_refusal(plan_with_steps({{"a", {"ghost"}}, {"b", {"b"}}})), std::nullopt);
  // The repeated ids are not neighbours, so each id has to be compared with all the earlier ones.
  EXPECT_EQ(plan_shape_refusal(plan_with_steps({{"s", {}}, {"t", {}}, {"s", {}}})),
            "the step id 's' is given to more than one step");
}

}  // namespace
}  // namespace nyx::planning
