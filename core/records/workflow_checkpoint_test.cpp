/*
 * Checks the saved form of a workflow checkpoint and how it merges repeated steps. The first test
 * reads a full document, writes it again and compares the text, then feeds in records with a key
 * missing or doubled. The second builds steps in memory and looks at the merged outcomes.
 */
#include "core/records/workflow_checkpoint.hpp"

#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"
#include "testing/json_record.hpp"

namespace nyx::orchestration {
namespace {

// Its keys stand in the order the writer uses, since the text built from it is compared after a
// round trip.
constexpr const char* kOutcomeA =
    R"({"task_id":"a","session_id":"s-a","agent":"explore","output":"one","success":true})";

TEST(WorkflowCheckpoint, Documents) {
  const std::string text =
      std::string(R"({"schema_version":1,"workflow_id":"w","steps":[{"task_id":"a","outcome":)") + kOutcomeA +
      R"(}],"checkpoint_ms":42})";
  const auto c = json::from_text<WorkflowCheckpoint>(text);
  EXPECT_EQ(nyx::testing::record_text(c), text);
  ASSERT_EQ(c.steps.size(), 1u);
  EXPECT_EQ(c.steps[0].outcome.output, "one");

  // An unversioned record reads as version 0; unknown keys are skipped.
  EXPECT_EQ(json::from_text<WorkflowCheckpoint>(R"({"workflow_id":"","steps":[],"checkpoint_ms":0,"x":1})")
                .schema_version,
            0u);
  EXPECT_EQ(
      nyx::testing::read_error<WorkflowCheckpoint>(R"({"schema_version":1,"steps":[],"checkpoint_ms":0})"),
      "missing field `workflow_id`");
  EXPECT_EQ(nyx::testing::read_error<WorkflowCheckpoint>(R"({"workflow_id":"w","checkpoint_ms":0})"),
            "missing field `steps`");
  EXPECT_EQ(nyx::testing::read_error<WorkflowCheckpoint>(R"({"workflow_id":"w","steps":[]})"),
            "missing field `checkpoint_ms`");
  // The position is that of the second key's closing quote: the first pair and its comma fill
  // columns 2 to 19, and the quoted key covers 20 to 32.
  EXPECT_EQ(nyx::testing::read_error<WorkflowCheckpoint>(
                R"({"workflow_id":"w","workflow_id":"v","steps":[],"checkpoint_ms":0})"),
            "duplicate field `workflow_id` at line 1 column 32");
  // The fault lies inside a step, and its error comes out of the checkpoint's reader.
  EXPECT_EQ(nyx::testing::read_error<WorkflowCheckpoint>(
                R"({"workflow_id":"w","steps":[{"task_id":"a"}],"checkpoint_ms":0})"),
            "missing field `outcome`");
}

TEST(WorkflowCheckpoint, CompletedKeepsTheLaterOfTwoRecords) {
  WorkflowCheckpoint c;
  StepOutcome first = json::from_text<StepOutcome>(kOutcomeA);
  StepOutcome second = first;
  second.output = "two";
  // The two records for "a" stand on either side of "b", so position in the list decides, not
  // adjacency.
  c.steps = {{"a", first}, {"b", first}, {"a", second}};
  const auto done = c.completed();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done.at("a").output, "two");
  EXPECT_EQ(done.at("b").output, "one");
}

}  // namespace
}  // namespace nyx::orchestration
