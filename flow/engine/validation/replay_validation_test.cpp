/*
 * Pins down which inputs the replay checks accept and the exact text they fail with. Most tests
 * run a table of cases through outcome, which turns a check into a string, so success and failure
 * are compared in the same way. Several rows break two rules at once to fix the order in which a
 * check looks at its arguments. The message texts include the prefixes added by the FlowError
 * factories, so a change of wording there shows up here too.
 */
#include "flow/engine/validation/replay_validation.hpp"

#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "flow/error/flow_error.hpp"

namespace nyx::flow::validation {
namespace {

using json::Value;

// The display text of the check's failure, or "ok".
std::string outcome(const std::function<void()>& check) {
  // Only FlowError is turned into text; an exception of another type leaves this helper and fails
  // the running test.
  try {
    check();
    return "ok";
  } catch (const FlowError& e) {
    return e.what();
  }
}

TEST(ReplayValidation, RunIdsAreAsciiWordsWithHyphens) {
  // The rejected ids cover empty text, a space, a dot, a slash, a two-byte UTF-8 letter and a
  // trailing carriage return. "Z9-_" touches the upper ends of the letter and digit ranges.
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"run-1_A", true}, {"", false},           {"run 1", false}, {"run.1", false},
      {"a/b", false},    {"ru\xC3\xA9", false}, {"r\n", false},   {"Z9-_", true},
  };
  for (const auto& c : cases) {
    const auto got = outcome([&] { validate_run_id(c.id); });
    // For the empty id the expected message simply ends after the colon and space.
    EXPECT_EQ(got, c.valid ? "ok" : "workflow run id is invalid: " + c.id) << c.id;
  }
  try {
    validate_run_id("a/b");
  } catch (const FlowError& e) {
    EXPECT_EQ(e.kind(), FlowError::Kind::InvalidRunId);
    EXPECT_EQ(e.subject(), "a/b");
  }
}

TEST(ReplayValidation, CompactJsonEscapesLikeTheLogWriter) {
  EXPECT_EQ(compact_json(std::string_view("a\"\\/\b\t\n\f\r\x01\x1f\x7f\xC3\xA9")),
            "\"a\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\"");
  // Keys come out sorted at both levels, while the array keeps its order and 1 stays distinct from
  // 1.0.
  EXPECT_EQ(compact_json(Value::parse(R"({"b":[1,1.0,-2,null,true],"a":{"d":"x","c":0.5}})")),
            R"({"a":{"c":0.5,"d":"x"},"b":[1,1.0,-2,null,true]})");
  // The first number is seconds since the Unix epoch, the second nanoseconds: 2'000'000 ns is the
  // .002 in the text.
  EXPECT_EQ(compact_json(FlowTime{1'740'830'405, 2'000'000}), "\"2025-03-01T12:00:05.002Z\"");
  // A policy that fails the run is written without on_exhausted; the next expectation shows the
  // member appearing for continue_workflow.
  EXPECT_EQ(compact_json(RetryPolicy{3, 1000, StepFailureAction::fail_run}),
            R"({"max_attempts":3,"delay_ms":1000})");
  EXPECT_EQ(compact_json(RetryPolicy{2, 0, StepFailureAction::continue_workflow}),
            R"({"max_attempts":2,"delay_ms":0,"on_exhausted":"continue_workflow"})");
  EXPECT_EQ(replay_diff(Value{{"a", 2}}, Value(1)), R"(history={"a":2}; replay=1)");
}

// Fills in the run id and the two members that ensure_same_start reads; the rest of the snapshot
// keeps its defaults.
WorkflowRunSnapshot run_with(WorkflowSpec spec, Value input) {
  WorkflowRunSnapshot s;
  s.run_id = "r1";
  s.spec = std::move(spec);
  s.input = std::move(input);
  return s;
}

TEST(ReplayValidation, SameStartComparesSpecFirstThenInputByKind) {
  const auto spec = WorkflowSpec::host_embedded("wf", "1", "m.js", "run");
  const auto run = run_with(spec, Value::parse(R"({"n":1,"l":[1,2]})"));
  // Applies one change to a copy of the base spec, so a row's spec differs from the recorded one
  // in a single field.
  auto with = [&](auto change) {
    auto s = spec;
    change(s);
    return s;
  };
  const std::string spec_differs = "workflow run r1 conflicts with existing run: workflow spec differs";
  const std::string input_differs = "workflow run r1 conflicts with existing run: workflow input differs";
  // The "name" row also changes the input to {"n":2}, yet expects the spec message: this is what
  // proves that the spec is compared first. The version "1 " shows that text is compared without
  // trimming.
  struct Case {
    const char* what;
    WorkflowSpec spec;
    Value input;
    std::string expected;
  } cases[] = {
      {"same", spec, Value::parse(R"({"l":[1,2],"n":1})"), "ok"},
      {"signed against unsigned 1", spec, Value{{"n", std::int64_t{1}}, {"l", {1, 2}}}, "ok"},
      {"1.0 is not 1", spec, Value::parse(R"({"n":1.0,"l":[1,2]})"), input_differs},
      {"order of an array", spec, Value::parse(R"({"n":1,"l":[2,1]})"), input_differs},
      {"name", with([](auto& s) { s.name = "wf2"; }), Value::parse(R"({"n":2})"), spec_differs},
      {"version", with([](auto& s) { s.version = "1 "; }), run.input, spec_differs},
      {"kind", with([](auto& s) { s.runtime.kind = RuntimeKind::native_ts; }), run.input, spec_differs},
      {"entrypoint", with([](auto& s) { s.runtime.entrypoint = "n.js"; }), run.input, spec_differs},
      {"export", with([](auto& s) { s.runtime.export_name = "go"; }), run.input, spec_differs},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { ensure_same_start("r1", run, c.spec, c.input); }), c.expected) << c.what;
  }
}

StepCommand cmd(const char* id) { return {id, "work", Value(), RetryPolicy{}}; }

TEST(ReplayValidation, StepBatchesNeedStepsWithDistinctNonBlankIds) {
  const std::string prefix = "invalid state transition: ";
  // In the third batch the blank id at position two wins over the repeated "a" at position three;
  // in the fourth the repeated "a" comes before the blank one and wins instead. U+3000 is a space
  // outside ASCII, so trimming ASCII white space alone would let that id through.
  struct Case {
    std::vector<StepCommand> steps;
    std::string expected;
  } cases[] = {
      {{}, prefix + "schedule_steps requires at least one step"},
      {{cmd("a"), cmd("b")}, "ok"},
      {{cmd("a"), cmd(" \u3000\t"), cmd("a")}, prefix + "scheduled step id must not be empty"},
      {{cmd("a"), cmd("b"), cmd("a"), cmd(" ")}, prefix + "schedule_steps contains duplicate step id a"},
      {{cmd("a"), cmd("a ")}, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome([&] { ensure_step_batch_valid(c.steps); }), c.expected);
}

TEST(ReplayValidation, StepCommandsMustMatchTheRecordedStep) {
  StepSnapshot recorded;
  recorded.step_id = "s1";
  recorded.step_name = "compile";
  recorded.input = Value::parse(R"({"a":2,"b":1})");
  recorded.retry = RetryPolicy{2, 0, StepFailureAction::fail_run};
  const std::string prefix = "non-deterministic workflow replay for run r1: ";
  // The "build" row differs in its input as well, but only the name is reported. The row with 2.0
  // against 2 shows that equal numbers of different kinds count as a changed input, and that the
  // message keeps them apart.
  struct Case {
    const char* name;
    Value input;
    RetryPolicy retry;
    std::string expected;
  } cases[] = {
      {"compile", Value::parse(R"({"b":1,"a":2})"), recorded.retry, "ok"},
      {"build", Value(1), RetryPolicy{},
       prefix + R"(step s1 name differs: history="compile"; replay="build")"},
      {"compile", Value::parse(R"({"a":2})"), recorded.retry,
       prefix + R"(step s1 input differs: history={"a":2,"b":1}; replay={"a":2})"},
      {"compile", Value::parse(R"({"a":2.0,"b":1})"), recorded.retry,
       prefix + R"(step s1 input differs: history={"a":2,"b":1}; replay={"a":2.0,"b":1})"},
      {"compile", recorded.input, RetryPolicy{2, 0, StepFailureAction::continue_workflow},
       prefix + R"(step s1 retry policy differs: history={"max_attempts":2,"delay_ms":0}; )"
                R"(replay={"max_attempts":2,"delay_ms":0,"on_exhausted":"continue_workflow"})"},
      {"compile", recorded.input, RetryPolicy{2, 1, StepFailureAction::fail_run},
       prefix + R"(step s1 retry policy differs: history={"max_attempts":2,"delay_ms":0}; )"
                R"(replay={"max_attempts":2,"delay_ms":1})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { ensure_step_command_matches("r1", recorded, c.name, c.input, c.retry); }),
              c.expected);
  }
  try {
    ensure_step_command_matches("r1", recorded, "build", recorded.input, recorded.retry);
  } catch (const FlowError& e) {
    EXPECT_EQ(e.kind(), FlowError::Kind::NonDeterministic);
    // The run id is the subject; the step id appears only inside the reason.
    EXPECT_EQ(e.subject(), "r1");
  }
}

TEST(ReplayValidation, WaitsMatchToTheNanosecond) {
  // One nanosecond is enough to differ. The recorded time has no fraction and prints none, while
  // the replayed one prints nine digits, .000000001.
  const WaitSnapshot wait{"w1", WaitStatus::waiting, FlowTime{1'740'830'405, 0}};
  EXPECT_EQ(outcome([&] { ensure_wait_command_matches("r1", wait, FlowTime{1'740'830'405, 0}); }), "ok");
  EXPECT_EQ(outcome([&] {
              ensure_wait_command_matches("r1", wait, FlowTime{1'740'830'405, 1});
            }),
            "non-deterministic workflow replay for run r1: wait w1 resume_at differs: "
            R"(history="2025-03-01T12:00:05Z"; replay="2025-03-01T12:00:05.000000001Z")");
}

TEST(ReplayValidation, HookTokensNeverAppearInMessages) {
  HookSnapshot hook;
  hook.hook_id = "h1";
  // Both tokens contain "secret", so the single search below would catch either of them leaking
  // into the message.
  hook.token = "secret-recorded";
  hook.metadata = Value{{"k", 1}};
  const auto token_failure =
      outcome([&] { ensure_hook_command_matches("r1", hook, "secret-replayed", hook.metadata); });
  EXPECT_EQ(
      token_failure,
      "non-deterministic workflow replay for run r1: hook h1 token differs: history token and replay token "
      "are different (values redacted)");
  EXPECT_EQ(token_failure.find("secret"), std::string::npos);
  // The recorded token is passed again here, because a differing token would throw before the
  // metadata is compared.
  EXPECT_EQ(
      outcome([&] {
        ensure_hook_command_matches("r1", hook, "secret-recorded", Value{{"k", 2}});
      }),
      R"(non-deterministic workflow replay for run r1: hook h1 metadata differs: history={"k":1}; replay={"k":2})");
  EXPECT_EQ(outcome([&] {
              ensure_hook_command_matches("r1", hook, "secret-recorded", Value{{"k", 1}});
            }),
            "ok");
}

}  // namespace
}  // namespace nyx::flow::validation
