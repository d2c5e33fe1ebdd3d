// The plan's builders and the queries plan execution walks it with.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/json/writer.hpp"
#include "core/planning/agent_goal.hpp"
#include "core/planning/execution_plan.hpp"

namespace nyx::planning {
namespace {

// The three fields of a step that the queries depend on; the content is made up from the id.
struct StepSpec {
  std::string id;
  TaskStatus status;
  std::vector<std::string> deps;
};

// Adds the steps through add_step, so estimated_steps is right, and keeps repeated ids, which some
// cases rely on.
ExecutionPlan plan_of(const std::vector<StepSpec>& specs) {
  ExecutionPlan plan = ExecutionPlan::create("g", Complexity::Medium);
  for (const auto& s : specs) {
    Task t = Task::create(s.id, "do " + s.id);
    t.status = s.status;
    t.dependencies = s.deps;
    plan.add_step(std::move(t));
  }
  return plan;
}

// Copies the ids in the order get_ready_steps gives them, so no pointer into the plan outlives the
// call.
std::vector<std::string> ready_ids(const ExecutionPlan& plan) {
  std::vector<std::string> ids;
  for (const Task* t : plan.get_ready_steps()) ids.push_back(t->id);
  return ids;
}

TEST(PlanQueries, ReadyStepsDeadlockAndCounts) {
  using S = TaskStatus;
  struct Case {
    const char* name;
    std::vector<StepSpec> steps;
    std::vector<std::string> ready;
    bool deadlock;
    std::size_t pending;
  };
  // After the name come the steps, the ids expected to be ready, the deadlock flag and the pending
  // count. A deadlock needs a pending step and no ready one, so the empty and the finished plan
  // have none, while a step waiting on one in progress does count. With d given twice, e looks at
  // the first d, which is pending, and so waits although the second is completed.
  const Case cases[] = {
      {"empty plan", {}, {}, false, 0},
      {"chain waits on its head",
       {{"a", S::Pending, {}}, {"b", S::Pending, {"a"}}, {"c", S::Pending, {"b"}}},
       {"a"},
       false,
       3},
      {"completed head frees the next",
       {{"a", S::Completed, {}}, {"b", S::Pending, {"a"}}, {"c", S::Pending, {"b"}}},
       {"b"},
       false,
       2},
      {"unknown dependency", {{"x", S::Pending, {"nope"}}}, {}, true, 1},
      {"depends on itself", {{"x", S::Pending, {"x"}}}, {}, true, 1},
      {"failed, skipped and cancelled block",
       {{"f", S::Failed, {}},
        {"s", S::Skipped, {}},
        {"c", S::Cancelled, {}},
        {"x", S::Pending, {"f"}},
        {"y", S::Pending, {"s"}},
        {"z", S::Pending, {"c"}}},
       {},
       true,
       3},
      {"in progress is neither pending nor done",
       {{"a", S::InProgress, {}}, {"b", S::Pending, {"a"}}},
       {},
       true,
       1},
      {"duplicate id: only the first is looked at",
       {{"d", S::Pending, {}}, {"d", S::Completed, {}}, {"e", S::Pending, {"d"}}},
       {"d"},
       false,
       2},
      {"all finished", {{"a", S::Completed, {}}, {"b", S::Failed, {}}}, {}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ExecutionPlan plan = plan_of(c.steps);
    EXPECT_EQ(ready_ids(plan), c.ready);
    EXPECT_EQ(plan.has_deadlock(), c.deadlock);
    EXPECT_EQ(plan.pending_count(), c.pending);
  }
}

TEST(PlanQueries, MarkStatusProgressAndNumbers) {
  // The id "a" is given to the first and the last step, so each lookup by id below has to settle
  // on the first.
  ExecutionPlan plan = plan_of({{"a", TaskStatus::Pending, {}},
                                {"b", TaskStatus::Pending, {"a"}},
                                {"c", TaskStatus::Pending, {"b"}},
                                {"a", TaskStatus::Pending, {}}});
  EXPECT_EQ(plan.estimated_steps, 4u);
  EXPECT_EQ(plan.progress(), 0.0f);
  plan.mark_status("a", TaskStatus::Completed);
  plan.mark_status("missing", TaskStatus::Failed);  // changes nothing
  EXPECT_EQ(plan.steps[0].status, TaskStatus::Completed);
  EXPECT_EQ(plan.steps[3].status, TaskStatus::Pending);  // the later duplicate is never found
  // b is ready because the first a is completed. The last a is still pending and has no
  // dependencies, so it is ready too and follows in plan order.
  EXPECT_EQ(ready_ids(plan), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(plan.step_number("a"), 1u);
  EXPECT_EQ(plan.step_number("c"), 3u);
  EXPECT_EQ(plan.step_number("zz"), 0u);

  // One of three steps is completed; the failed one counts in the total but not as done, which
  // gives 1/3.
  ExecutionPlan thirds = plan_of(
      {{"a", TaskStatus::Completed, {}}, {"b", TaskStatus::Failed, {}}, {"c", TaskStatus::Pending, {}}});
  std::string text;
  json::Writer(text).begin_object().field("progress", thirds.progress()).end_object();
  // These digits are those of a 32-bit third; a division in double precision would print more of
  // them.
  EXPECT_EQ(text, R"({"progress":0.33333334})");
  // A plan without steps gives 0 instead of dividing by zero.
  EXPECT_EQ(ExecutionPlan::create("g", Complexity::Simple).progress(), 0.0f);
}

TEST(PlanQueries, BuildersKeepTheirRules) {
  ExecutionPlan plan = ExecutionPlan::create("goal", Complexity::Complex);
  // Names are compared with case, so "read" and "Read" both stay and only the second "read" is
  // dropped.
  for (const char* tool : {"read", "Read", "read", "bash"}) plan.add_required_tool(tool);
  EXPECT_EQ(plan.required_tools, (std::vector<std::string>{"read", "Read", "bash"}));
  // Listing tools leaves the estimate alone; only added steps raise it.
  EXPECT_EQ(plan.estimated_steps, 0u);

  // A task holds one tool, so the second call replaces the first.
  Task step = Task::create("s", "c").with_tool("bash").with_tool("task");
  EXPECT_EQ(step.tool, "task");
  EXPECT_EQ(step.status, TaskStatus::Pending);
  EXPECT_EQ(step.priority, TaskPriority::Medium);

  // Taken before the goal is created and in whole seconds, the unit of created_at, so it is a
  // valid lower bound; the upper bound leaves five seconds for a slow run.
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const AgentGoal goal = AgentGoal::create("ship it");
  EXPECT_GE(goal.created_at, before);
  EXPECT_LE(goal.created_at, before + 5);
  EXPECT_FALSE(goal.achieved_at);
  EXPECT_FALSE(goal.achieved);
  EXPECT_TRUE(goal.success_criteria.empty());
}

}  // namespace
}  // namespace nyx::planning
