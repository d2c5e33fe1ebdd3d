/*
 * Pins the JSON forms and the error texts of commands, retry policies, workflow specs and flow
 * times. Command tests go through read_command, which parses a text and hands the value to
 * RuntimeCommand::from_json; command_error turns a refusal into its message, so a table can pair
 * inputs with expected texts. The tests of written forms also read their text back and expect an
 * equal value.
 */
#include "flow/model/runtime_command.hpp"

#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "base/json/writer.hpp"
#include "flow/error/flow_error.hpp"
#include "flow/model/workflow_spec.hpp"

namespace nyx::flow {
namespace {

using C = RuntimeCommand;

RuntimeCommand read_command(std::string_view text) { return RuntimeCommand::from_json(json::parse(text)); }

// An accepted command comes back as "no error", which equals none of the expected texts and so
// fails its row. Exceptions other than json::Error are not caught here.
std::string command_error(std::string_view text) {
  try {
    read_command(text);
    return "no error";
  } catch (const json::Error& e) {
    return e.what();
  }
}

// Messages are compared whole, so a change of wording in the underlying readers shows up here as
// well.
TEST(RuntimeCommand, ReaderRefusesWithTheReadersTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The rows follow the reader's stages: a value that is no object, a missing or unknown tag, then
  // missing or ill-typed fields. Tags are case-sensitive, hence the refusal of `COMPLETE`. For u32
  // fields, -1 is an integer out of range and gives "invalid value", while 1.0 is a float and
  // gives "invalid type" although it is whole. `retry` may be left out but may not be null.
  // "tomorrow" passes as a string and fails only in the time parser, whose own text comes through.
  const Case cases[] = {
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum RuntimeCommand"},
      {R"(null)", "invalid type: null, expected internally tagged enum RuntimeCommand"},
      {R"({"output":1})", "missing field `type`"},
      {R"({"type":"COMPLETE","output":1})",
       "unknown variant `COMPLETE`, expected one of `complete`, `fail`, `schedule_step`, `schedule_steps`, "
       "`wait_until`, `create_hook`"},
      {R"({"type":7})", "invalid type: integer `7`, expected variant identifier"},
      {R"({"type":"complete"})", "missing field `output`"},
      {R"({"type":"fail","error":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"schedule_step","step_id":"a","step_name":"n"})", "missing field `input`"},
      {R"({"type":"schedule_step","step_id":"a","input":1})", "missing field `step_name`"},
      {R"({"type":"schedule_step","step_id":"a","step_name":"n","input":1,"retry":{"max_attempts":2}})",
       "missing field `delay_ms`"},
      {R"({"type":"schedule_step","step_id":"a","step_name":"n","input":1,"retry":{"delay_ms":2}})",
       "missing field `max_attempts`"},
      {R"({"type":"schedule_step","step_id":"a","step_name":"n","input":1,"retry":{"max_attempts":-1,"delay_ms":0}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"schedule_step","step_id":"a","step_name":"n","input":1,"retry":{"max_attempts":1.0,"delay_ms":0}})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"type":"schedule_step","step_id":"a","step_name":"n","input":1,)"
       R"("retry":{"max_attempts":1,"delay_ms":0,"on_exhausted":"skip"}})",
       "unknown variant `skip`, expected `fail_run` or `continue_workflow`"},
      {R"({"type":"schedule_step","step_id":"a","step_name":"n","input":1,"retry":null})",
       "invalid type: null, expected struct RetryPolicy"},
      {R"({"type":"schedule_steps","steps":[{"step_id":"a","input":1}]})", "missing field `step_name`"},
      {R"({"type":"schedule_steps"})", "missing field `steps`"},
      {R"({"type":"wait_until","wait_id":"w"})", "missing field `resume_at`"},
      {R"({"type":"wait_until","wait_id":"w","resume_at":"tomorrow"})", "input contains invalid characters"},
      {R"({"type":"create_hook","hook_id":"h"})", "missing field `token`"},
  };
  // The input is added to the failure message because the loop alone would not tell which row
  // broke.
  for (const auto& c : cases) EXPECT_EQ(command_error(c.text), c.error) << c.text;
}

// The first command also carries an unlisted key, `extra`, which the reader has to skip without an
// error.
TEST(RuntimeCommand, ReaderFillsDefaultsAndKeepsNullValues) {
  // A null input is a value; no retry is the default policy.
  auto step =
      read_command(R"({"type":"schedule_step","step_id":"a","step_name":"n","input":null,"extra":[1]})");
  const auto& s = std::get<C::ScheduleStep>(step.command);
  EXPECT_EQ(s.step_id, "a");
  EXPECT_EQ(s.step_name, "n");
  EXPECT_TRUE(s.input.is_null());
  // The values are spelled out instead of writing RetryPolicy{}, so a changed default makes this
  // line fail.
  EXPECT_EQ(s.retry, (RetryPolicy{3, 0, StepFailureAction::fail_run}));

  // With `retry` present, max_attempts and delay_ms are required, but on_exhausted may still be
  // left out and becomes fail_run.
  auto retry = read_command(R"({"type":"schedule_step","step_id":"a","step_name":"n","input":1,)"
                            R"("retry":{"max_attempts":5,"delay_ms":10}})");
  EXPECT_EQ(std::get<C::ScheduleStep>(retry.command).retry,
            (RetryPolicy{5, 10, StepFailureAction::fail_run}));

  auto hook = read_command(R"({"type":"create_hook","hook_id":"h","token":"t"})");
  EXPECT_EQ(std::get<C::CreateHook>(hook.command), (C::CreateHook{"h", "t", json::Value()}));

  // `output` is required, yet null satisfies it: only an absent key counts as missing.
  auto done = read_command(R"({"type":"complete","output":null})");
  EXPECT_TRUE(std::get<C::Complete>(done.command).output.is_null());

  // The tag comes after `steps` here, which works because from_json looks it up by name before
  // reading any field. An empty batch is accepted as it is.
  auto batch = read_command(R"({"steps":[],"type":"schedule_steps"})");
  EXPECT_TRUE(std::get<C::ScheduleSteps>(batch.command).steps.empty());

  // The offset is converted: the same instant, written back in UTC.
  auto wait =
      read_command(R"({"type":"wait_until","wait_id":"w","resume_at":"2025-03-01T14:00:05.5+02:00"})");
  // 14:00:05.5 at +02:00 is 12:00:05.5 in UTC, and the half second is written with three digits,
  // .500.
  EXPECT_EQ(format_flow_time(std::get<C::WaitUntil>(wait.command).resume_at), "2025-03-01T12:00:05.500Z");
}

TEST(RetryPolicy, WritesOnExhaustedOnlyWhenNotTheDefault) {
  struct Case {
    RetryPolicy policy;
    const char* text;
  };
  const Case cases[] = {
      {RetryPolicy{}, R"({"max_attempts":3,"delay_ms":0})"},
      {RetryPolicy{1, 250, StepFailureAction::continue_workflow},
       R"({"max_attempts":1,"delay_ms":250,"on_exhausted":"continue_workflow"})"},
  };
  // Each row is checked three ways: the streaming writer against the exact text, to_value against
  // the parsed text, and the reader against the policy.
  for (const auto& c : cases) {
    std::string out;
    json::Writer w(out);
    c.policy.to_json(w);
    EXPECT_EQ(out, c.text);
    // The expected text is parsed and printed again, so both sides take the same route through
    // json::Value.
    EXPECT_EQ(json::to_string(c.policy.to_value()), json::to_string(json::parse(c.text)));
    // The first row has no on_exhausted key, so this also shows that leaving out the default loses
    // nothing.
    EXPECT_EQ(RetryPolicy::from_json(json::parse(c.text)), c.policy);
  }
}

TEST(WorkflowSpec, ValidateNamesTheFirstBlankText) {
  struct Case {
    WorkflowSpec spec;
    const char* error;
  };
  // The first row leaves all four texts blank and must name the workflow name, which fixes the
  // order of the checks. The later rows blank one text each and fill the others. Blank includes
  // whitespace: the second row mixes a space, a tab and U+3000, the ideographic space, so trimming
  // only ASCII would let it through.
  const Case cases[] = {
      {WorkflowSpec::host_embedded("", "", "", ""),
       "invalid workflow definition: workflow name must not be empty"},
      {WorkflowSpec::host_embedded(" \t\u3000", "1", "e", "x"),
       "invalid workflow definition: workflow name must not be empty"},
      {WorkflowSpec::host_embedded("n", "\n", "e", "x"),
       "invalid workflow definition: workflow version must not be empty"},
      {WorkflowSpec::host_embedded("n", "1", " ", "x"),
       "invalid workflow definition: runtime entrypoint must not be empty"},
      {WorkflowSpec::host_embedded("n", "1", "e", ""),
       "invalid workflow definition: runtime export_name must not be empty"},
  };
  for (const auto& c : cases) {
    try {
      c.spec.validate();
      // Reached only when validate returns normally. ADD_FAILURE does not leave the test, so the
      // remaining rows still run.
      ADD_FAILURE() << "accepted: " << c.error;
    } catch (const FlowError& e) {
      EXPECT_EQ(e.kind(), FlowError::Kind::InvalidWorkflow);
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // One visible character in each text is enough.
  EXPECT_NO_THROW(WorkflowSpec::host_embedded("n", "1", "e", "x").validate());
}

TEST(WorkflowSpec, WritesAndReadsItsCompactForm) {
  const auto spec = WorkflowSpec::host_embedded("wf", "2", "main.js", "run");
  std::string out;
  json::Writer w(out);
  spec.to_json(w);
  // Compared as raw text, so the key order and the absence of spaces are part of what is checked.
  EXPECT_EQ(
      out,
      R"({"name":"wf","version":"2","runtime":{"kind":"host_embedded","entrypoint":"main.js","export_name":"run"}})");
  EXPECT_EQ(WorkflowSpec::from_json(json::parse(out)), spec);
  EXPECT_EQ(json::to_string(spec.to_value()), json::to_string(json::parse(out)));
  try {
    // This runtime object lacks entrypoint and export_name too. The kind is read before them, so
    // its error is the one that surfaces.
    WorkflowSpec::from_json(json::parse(R"({"name":"wf","version":"2","runtime":{"kind":"wasm"}})"));
    ADD_FAILURE();
  } catch (const json::Error& e) {
    EXPECT_STREQ(e.what(), "unknown variant `wasm`, expected `native_ts` or `host_embedded`");
  }
}

TEST(FlowTime, WritesTheFewestExactFractionDigits) {
  struct Case {
    std::uint32_t nanos;
    const char* text;
  };
  // The fraction grows in groups of three digits and takes the shortest width that loses nothing.
  // 2'000'000 ns is exactly 2 ms and gives .002; 1'500'000 ns is 1.5 ms, needs microseconds and
  // gives .001500; a single nanosecond takes all nine digits, and zero has no fraction.
  const Case cases[] = {
      {0, "2025-03-01T12:00:05Z"},
      {2'000'000, "2025-03-01T12:00:05.002Z"},
      {1'500'000, "2025-03-01T12:00:05.001500Z"},
      {1, "2025-03-01T12:00:05.000000001Z"},
  };
  // Supplies the whole seconds shared by all rows, which then differ only in their nanoseconds.
  const auto base = read_flow_time(json::Value("2025-03-01T12:00:05Z"));
  for (const auto& c : cases) {
    const FlowTime t{base.seconds, c.nanos};
    EXPECT_EQ(format_flow_time(t), c.text);
    // Reading back has to restore the nanoseconds exactly, whatever the width of the fraction.
    EXPECT_EQ(read_flow_time(json::Value(c.text)), t);
  }
}

}  // namespace
}  // namespace nyx::flow
