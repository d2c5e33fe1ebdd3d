/*
 * Checks how tasks, plans and goals are read from JSON and written back, and the exact message
 * when reading fails. Each round-trip row pairs an input with the text expected after one read and
 * one write. That text fixes the member order and the defaults as well as the values, so a changed
 * default or field order fails here.
 */
#include <gtest/gtest.h>

#include "core/planning/agent_goal.hpp"
#include "core/planning/execution_plan.hpp"
#include "core/planning/task.hpp"
#include "testing/json_record.hpp"

namespace nyx::planning {
namespace {

TEST(PlanningRecords, RoundTrips) {
  // The first row gives its members in reverse, yet they are written as id, content, status,
  // priority. The second gives the status as a one-member object and gets the plain string back.
  // In the array row, values are matched to fields by position.
  const testing::RoundTrip tasks[] = {
      {"bare step", R"({"priority":"low","status":"completed","content":"c","id":"a"})",
       R"({"id":"a","content":"c","status":"completed","priority":"low"})"},
      {"priority defaults to medium", R"({"id":"a","content":"c","status":{"pending":null}})",
       R"({"id":"a","content":"c","status":"pending","priority":"medium"})"},
      {"every part",
       R"({"id":"a","content":"c","status":"in_progress","priority":"high","tool":"bash",)"
       R"("dependencies":["b"],"success_criteria":"green"})",
       R"({"id":"a","content":"c","status":"in_progress","priority":"high","tool":"bash","dependencies":["b"],)"
       R"("success_criteria":"green"})"},
      {"array ending after the status", R"(["a","c","skipped"])",
       R"({"id":"a","content":"c","status":"skipped","priority":"medium"})"},
  };
  testing::check_round_trips<Task>(tasks);
  // The nested step has no priority and is written with "medium", so steps inside a plan get the
  // same defaults as a task read alone.
  const testing::RoundTrip plans[] = {
      {"plan",
       R"({"goal":"g","steps":[{"id":"a","content":"c","status":"failed"}],"complexity":"VeryComplex",)"
       R"("required_tools":["read"],"estimated_steps":1})",
       R"({"goal":"g","steps":[{"id":"a","content":"c","status":"failed","priority":"medium"}],)"
       R"("complexity":"VeryComplex","required_tools":["read"],"estimated_steps":1})"},
  };
  testing::check_round_trips<ExecutionPlan>(plans);
  // The missing achieved_at is written as null, whereas a task leaves its unset optional parts
  // out.
  const testing::RoundTrip goals[] = {
      {"goal",
       R"({"description":"d","success_criteria":[],"progress":0.33333334,"achieved":false,"created_at":-1})",
       R"({"description":"d","success_criteria":[],"progress":0.33333334,"achieved":false,"created_at":-1,)"
       R"("achieved_at":null})"},
  };
  for (const auto& g : goals) {
    EXPECT_EQ(testing::record_text(json::from_text<AgentGoal>(g.input)), g.written);
  }
}

TEST(PlanningRecords, ReadingErrors) {
  // Case matters and differs between the enums: "Medium" is refused as a priority but is the right
  // spelling of a complexity, and "medium" is the reverse.
  EXPECT_EQ(testing::read_error<Task>(R"({"id":"a","content":"c","status":"pending","priority":"Medium"})"),
            "unknown variant `Medium`, expected one of `high`, `medium`, `low`");
  EXPECT_EQ(testing::read_error<Task>(R"({"id":"a","content":"c","status":"Completed"})"),
            "unknown variant `Completed`, expected one of `pending`, `in_progress`, `completed`, `failed`, "
            "`skipped`, `cancelled`");
  EXPECT_EQ(testing::read_error<Task>(R"({"id":"a","content":"c"})"), "missing field `status`");
  EXPECT_EQ(testing::read_error<ExecutionPlan>(
                R"({"goal":"g","steps":[],"complexity":"medium","required_tools":[],"estimated_steps":0})"),
            "unknown variant `medium`, expected one of `Simple`, `Medium`, `Complex`, `VeryComplex`");
  EXPECT_EQ(testing::read_error<ExecutionPlan>(
                R"({"goal":"g","steps":[],"complexity":"Medium","required_tools":[]})"),
            "missing field `estimated_steps`");
  EXPECT_EQ(testing::read_error<AgentGoal>(
                R"({"description":"d","success_criteria":[],"progress":0,"achieved":true})"),
            "missing field `created_at`");
}

}  // namespace
}  // namespace nyx::planning
