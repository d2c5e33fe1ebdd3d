/*
 * Fixes the exact text of a step outcome, the rules for reading one and the contents of a failed
 * one. Outcomes are built member by member in declared order, written with to_compact_json,
 * compared as text, then read back and compared as values. Reordering the struct's members would
 * therefore break these tests as well as the format.
 */
#include "core/records/step_outcome.hpp"

#include <gtest/gtest.h>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"

namespace nyx::orchestration {
namespace {

StepOutcome read_outcome(std::string_view text) {
  return json::from_text<StepOutcome>(text, json::kRecordParse);
}

TEST(StepOutcomeTest, PlainOutcomeWritesExactlyTheFiveKeysInOrder) {
  // The quotes in the output must come out escaped, and neither `structured` nor `source_anchors`
  // may appear.
  const StepOutcome out{"t1", "task-run-t1", "explore", "found \"it\"", true, std::nullopt, {}};
  const std::string text = out.to_compact_json();
  EXPECT_EQ(
      text,
      R"({"task_id":"t1","session_id":"task-run-t1","agent":"explore","output":"found \"it\"","success":true})");
  EXPECT_EQ(read_outcome(text), out);
}

TEST(StepOutcomeTest, StructuredValueAndAnchorsRoundTrip) {
  // The structured object is built with "b" before "a" but is expected with "a" first. Its inner
  // null must survive, unlike a null in place of the whole value.
  StepOutcome out{"t2",
                  "s",
                  "general",
                  "ok",
                  false,
                  json::Value{{"b", 1}, {"a", nullptr}},
                  {{"read", "src/a.cpp"}, {"web_fetch", "https://h/x"}}};
  const std::string text = out.to_compact_json();
  EXPECT_EQ(text,
            R"({"task_id":"t2","session_id":"s","agent":"general","output":"ok","success":false,)"
            R"("structured":{"a":null,"b":1},"source_anchors":[{"tool":"read","url_or_path":"src/a.cpp"},)"
            R"({"tool":"web_fetch","url_or_path":"https://h/x"}]})");
  EXPECT_EQ(read_outcome(text), out);
}

TEST(StepOutcomeTest, ReadingRules) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  // The anchor without url_or_path shows that an error inside a nested record fails the whole
  // outcome.
  const Case cases[] = {
      {R"({"task_id":"t","session_id":"s","agent":"a","output":"o"})", "missing field `success`"},
      {R"({"session_id":"s","agent":"a","output":"o","success":true})", "missing field `task_id`"},
      {R"({"task_id":"t","task_id":"u","session_id":"s","agent":"a","output":"o","success":true})",
       "duplicate field `task_id`"},
      {R"({"task_id":"t","session_id":"s","agent":"a","output":"o","success":true,"source_anchors":[{"tool":"x"}]})",
       "missing field `url_or_path`"},
      {R"({"task_id":"t","session_id":"s","agent":"a","output":"o","success":true,"extra":[1],"structured":null})",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.error) {
      // The one readable case has a null `structured` and no anchors key; both must end up as if
      // nothing had been given.
      const StepOutcome out = read_outcome(c.text);
      EXPECT_FALSE(out.structured);
      EXPECT_TRUE(out.source_anchors.empty());
      continue;
    }
    try {
      (void)read_outcome(c.text);
      // Reached only when the read did not throw; without it, a text wrongly accepted would pass
      // unnoticed.
      ADD_FAILURE() << "read";
    } catch (const json::Error& e) {
      // The expected words may stand anywhere in the message.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

// The task id must arrive whole both in its own field and inside the session name, which fails if
// it is moved before the name is built.
TEST(StepOutcomeTest, FailedOutcomeNamesTheTaskRun) {
  EXPECT_EQ(
      StepOutcome::failed("t9", "review", "parallel branch panicked: x"),
      (StepOutcome{"t9", "task-run-t9", "review", "parallel branch panicked: x", false, std::nullopt, {}}));
}

}  // namespace
}  // namespace nyx::orchestration
