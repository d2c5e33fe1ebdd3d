/*
 * Checks the JSON form of a delegated task's record both ways: the text it writes, equality after
 * reading that text back, and the errors raised for bad input. All reads go through read_snapshot,
 * so the tests share one parse mode. The first two tests build a record in memory, write it and
 * read it back, while the last starts from hand-written text.
 */
#include "core/records/subagent_task_snapshot.hpp"

#include <gtest/gtest.h>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"

namespace nyx::subagent_task_tracker {
namespace {

// Parses with kRecordParse, and the rules checked below hold for that mode.
SubagentTaskSnapshot read_snapshot(std::string_view text) {
  return json::from_text<SubagentTaskSnapshot>(text, json::kRecordParse);
}

TEST(SubagentTaskSnapshotTest, RunningTaskWritesItsKeysInOrderAndReadsBack) {
  // Fills the fields by position, so reordering the struct changes what these values mean. 10 and
  // 20 are started_ms and updated_ms; the rest keep their defaults, which leaves the optional
  // fields absent.
  SubagentTaskSnapshot s{"task-1", "", "task-run-task-1", "explore", "look", SubagentStatus::Running, 10, 20};
  const std::string text = s.to_compact_json();
  EXPECT_EQ(
      text,
      R"({"task_id":"task-1","parent_session_id":"","child_session_id":"task-run-task-1","agent":"explore",)"
      R"("description":"look","status":"running","started_ms":10,"updated_ms":20,"progress":[]})");
  EXPECT_EQ(read_snapshot(text), s);
}

TEST(SubagentTaskSnapshotTest, FinishedTaskRoundTrips) {
  // Sets every optional field. success holds false on purpose: a present false must be written and
  // must not be confused with an absent value.
  SubagentTaskSnapshot s{"t",
                         "p",
                         "c",
                         "a",
                         "d",
                         SubagentStatus::Cancelled,
                         1,
                         3,
                         3,
                         "out",
                         false,
                         {{"read", "a.txt"}},
                         {{2, "tool_completed", json::Value{{"tool", "read"}}}, {2, "x", nullptr}}};
  const std::string text = s.to_compact_json();
  // Looks for the tail alone, from finished_ms to the closing brace.
  EXPECT_NE(
      text.find(
          R"("finished_ms":3,"output":"out","success":false,"source_anchors":[{"tool":"read","url_or_path":"a.txt"}],)"
          R"("progress":[{"timestamp_ms":2,"status":"tool_completed","metadata":{"tool":"read"}},)"
          R"({"timestamp_ms":2,"status":"x","metadata":null}]})"),
      std::string::npos)
      << text;
  EXPECT_EQ(read_snapshot(text), s);
}

TEST(SubagentTaskSnapshotTest, ReadingRules) {
  // Stops just before status, so a case can leave out or spoil any later key.
  const std::string head =
      R"({"task_id":"t","parent_session_id":"","child_session_id":"c","agent":"a","description":"d",)";
  struct Case {
    std::string text;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {head + R"("status":"running","started_ms":1,"updated_ms":1})", "missing field `progress`"},
      {head + R"("status":"paused","started_ms":1,"updated_ms":1,"progress":[]})",
       "unknown variant `paused`"},
      {head + R"("started_ms":1,"updated_ms":1,"progress":[]})", "missing field `status`"},
      {head +
           R"("status":"failed","started_ms":1,"updated_ms":1,"progress":[{"timestamp_ms":1,"status":"s"}]})",
       "missing field `metadata`"},
      {head + R"("status":"failed","started_ms":1,"started_ms":2,"updated_ms":1,"progress":[]})",
       "duplicate field `started_ms`"},
      {head +
           R"("status":"failed","started_ms":1,"updated_ms":1,"finished_ms":null,"output":null,"success":null,)"
           R"("extra":{"x":1},"progress":[{"timestamp_ms":1,"status":"s","metadata":null}]})",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.error) {
      const auto s = read_snapshot(c.text);
      // The input gives null for all three, and each must read as absent.
      EXPECT_FALSE(s.finished_ms || s.output || s.success);
      EXPECT_EQ(s.status, SubagentStatus::Failed);
      continue;
    }
    try {
      (void)read_snapshot(c.text);
      ADD_FAILURE() << "read";
    } catch (const json::Error& e) {
      // Matches part of the message, so any text around the expected words is accepted.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace nyx::subagent_task_tracker
