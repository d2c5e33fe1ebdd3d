/*
 * Drives apply_event_to_snapshot through a table of starting statuses and event lists, then checks
 * how agent start treats the prompt. A last test covers the run records beside it: serialized
 * size, creation times and the JSON form of an active tool.
 */
#include "core/runs/run_status_rule.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/host_env/now_ms.hpp"
#include "core/records/run_event_record.hpp"
#include "core/runs/active_tool_snapshot.hpp"
#include "testing/json_record.hpp"

namespace nyx::runs {
namespace {

namespace ev = events;

// What a snapshot should hold after all of a case's events. The optional fields let a cleared
// value be told from an empty string.
struct After {
  RunStatus status;
  std::optional<std::string> result_text;
  std::optional<std::string> error;
  std::string prompt = "p";
};

TEST(ApplyEventToSnapshot, StatusFollowsTheEventKinds) {
  const ev::AgentEvent end = ev::End{.text = "done"};
  const ev::AgentEvent error = ev::Error{"boom"};
  const ev::AgentEvent turn = ev::TurnStart{1};
  struct Case {
    const char* name;
    RunStatus from;
    std::vector<ev::AgentEvent> events;
    After after;
  };
  // Each run starts with result "old" and error "old error", so those values in an expectation
  // mean the field was left alone. In "a step reopens cancelled", the turn moves Cancelled to
  // Executing, so the end that follows is no longer ignored: it sets Completed and "done" and
  // clears the error.
  const Case cases[] = {
      {"end leaves cancelled alone", RunStatus::Cancelled, {end}, {RunStatus::Cancelled, "old", "old error"}},
      {"error leaves cancelled alone",
       RunStatus::Cancelled,
       {error},
       {RunStatus::Cancelled, "old", "old error"}},
      {"a step reopens cancelled",
       RunStatus::Cancelled,
       {turn, end},
       {RunStatus::Completed, "done", std::nullopt}},
      {"a step reopens completed", RunStatus::Completed, {turn}, {RunStatus::Executing, "old", "old error"}},
      {"a step reopens failed",
       RunStatus::Failed,
       {ev::ToolExecutionStart{"c1", "bash", {}}},
       {RunStatus::Executing, "old", "old error"}},
      {"planning holds through steps",
       RunStatus::Created,
       {ev::PlanningStart{"p"}, turn, ev::ToolStart{"c1", "bash"}, ev::StepStart{"s", "d", 1, 2},
        ev::PlanningEnd{}},
       {RunStatus::Planning, "old", "old error"}},
      {"planning ends with the run",
       RunStatus::Planning,
       {end},
       {RunStatus::Completed, "done", std::nullopt}},
      {"error then end", RunStatus::Executing, {error, end}, {RunStatus::Completed, "done", std::nullopt}},
      {"error keeps the result text", RunStatus::Executing, {error}, {RunStatus::Failed, "old", "boom"}},
      {"other kinds change nothing",
       RunStatus::Verifying,
       {ev::TextDelta{"x"}},
       {RunStatus::Verifying, "old", "old error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSnapshot s{.id = "r", .session_id = "s", .status = c.from, .prompt = "p"};
    s.result_text = "old";
    s.error = "old error";
    // All events go to the same snapshot, so each one meets the status its predecessor left.
    for (const auto& e : c.events) apply_event_to_snapshot(s, e);
    EXPECT_EQ(s.status, c.after.status);
    EXPECT_EQ(s.result_text, c.after.result_text);
    EXPECT_EQ(s.error, c.after.error);
  }
}

TEST(ApplyEventToSnapshot, AgentStartFillsOnlyAnEmptyPrompt) {
  // Planning and Cancelled are here because agent start overrides both, while a step leaves
  // Planning alone and an end leaves Cancelled alone.
  for (RunStatus from : {RunStatus::Created, RunStatus::Cancelled, RunStatus::Planning}) {
    RunSnapshot empty{.status = from};
    apply_event_to_snapshot(empty, ev::Start{"from event"});
    EXPECT_EQ(empty.status, RunStatus::Executing);
    EXPECT_EQ(empty.prompt, "from event");
    RunSnapshot given{.status = from, .prompt = "given"};
    apply_event_to_snapshot(given, ev::Start{"from event"});
    EXPECT_EQ(given.prompt, "given");
  }
}

TEST(RunRecords, ByteMeasureClockAndActiveTool) {
  const RunEventRecord record{0, 1700000000000, ev::TurnStart{1}};
  // An exact byte count notices a change in the serialized form that alters its length, such as a
  // longer field name.
  EXPECT_EQ(serialized_event_record_len(record), 82u);

  // Read before create, so the creation time cannot be lower unless the clock is set back.
  const auto before = subagent_task_tracker::now_ms();
  const auto s = RunSnapshot::create("r1", "s1", "hi");
  EXPECT_EQ(s.status, RunStatus::Created);
  EXPECT_EQ(s.created_at_ms, s.updated_at_ms);
  EXPECT_GE(s.created_at_ms, before);
  EXPECT_EQ(s.event_count, 0u);

  const ActiveToolSnapshot tool{"c1", "bash", 5};
  EXPECT_EQ(testing::record_text(tool), R"({"id":"c1","name":"bash","started_at_ms":5})");
  // The keys come in another order and "x" is unknown; parsing must accept both and still give an
  // equal value.
  EXPECT_EQ(json::from_text<ActiveToolSnapshot>(R"({"name":"bash","started_at_ms":5,"id":"c1","x":1})"),
            tool);
}

}  // namespace
}  // namespace nyx::runs
