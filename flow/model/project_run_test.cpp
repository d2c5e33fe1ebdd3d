/*
 * Replays small hand-made logs through project_run and RunProjector and compares refusals,
 * statuses, step details and JSON. log_of wraps bare events in well-formed envelopes for run "r1",
 * so a table case is about the events alone; tests of the envelope checks damage one field
 * afterwards. refusal turns the outcome of a replay into text that can be compared.
 */
#include "flow/model/project_run.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "base/json/writer.hpp"
#include "flow/error/flow_error.hpp"

namespace nyx::flow {
namespace {

using E = FlowEvent;

// Stamped on each envelope and reused as the resume time of waits and as a retry time, so expected
// times can be stated relative to it.
const FlowTime kT{1'740'830'405, 0};  // 2025-03-01T12:00:05Z

// Pads the number to twelve digits, so id_of(2) ends in 000000000002 and has the shape of a UUID.
std::string id_of(std::uint64_t n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }

// The opening event nearly every log here needs. Its spec and its input {"q":1} are spelled out
// again in the JSON test, so a change here must be made there too.
FlowEvent created() {
  return E::RunCreated{WorkflowSpec::host_embedded("wf", "1", "m.js", "run"), json::Value{{"q", 1}}};
}

std::vector<FlowEventEnvelope> log_of(std::vector<FlowEvent> events) {
  std::vector<FlowEventEnvelope> out;
  // `out.size() + 1` is read before the push, which numbers the envelopes 1, 2, 3 as fold
  // requires. The id is made from the same number.
  for (auto& e : events) out.push_back({"r1", out.size() + 1, id_of(out.size() + 1), kT, std::move(e)});
  return out;
}

// Gives the message of a refused log, or "accepted", which matches no expected message, so a log
// that wrongly passes fails the comparison. Exceptions other than FlowError are not caught and
// fail the test by themselves.
std::string refusal(const std::vector<FlowEventEnvelope>& log) {
  try {
    project_run("r1", log);
    return "accepted";
  } catch (const FlowError& e) {
    return e.what();
  }
}

// A step with null input and the default retry policy, which the JSON test shows as three attempts
// and no delay.
E::StepCreated step(const char* id) { return {id, "work", json::Value(), RetryPolicy{}}; }

// In each case the last event is the one refused; those before it only bring the run into the
// state that makes it wrong. The cases cover duplicates, unknown ids, wrong order and events after
// the end of a run.
TEST(ProjectRun, RefusesLogsThatBreakTheEventModel) {
  struct Case {
    std::vector<FlowEvent> events;
    const char* message;
  };
  // The prefix shared by the messages of invalid transitions, kept out of the table.
  const std::string p = "invalid state transition: ";
  const Case cases[] = {
      {{E::RunStarted{}}, "first run event must be run_created"},
      {{created(), created()}, "run_created must only appear as the first event"},
      {{created(), E::RunStarted{}, E::RunStarted{}}, "run_started can only follow a pending run"},
      {{created(), E::RunCompleted{1}, step("s")},
       "event flow.step.created appears after terminal run state"},
      {{created(), E::RunCompleted{1}, E::RunFailed{"x"}},
       "event flow.run.failed appears after terminal run state"},
      {{created(), E::RunCancelled{}, E::RunStarted{}},
       "event flow.run.started appears after terminal run state"},
      {{created(), step("s"), step("s")}, "step_created duplicates step s"},
      {{created(), E::StepStarted{"s", 1}}, "step_started references unknown step s"},
      {{created(), E::StepCompleted{"s", 1}}, "step_completed references unknown step s"},
      {{created(), E::StepRetrying{"s", 1, "e", {}}}, "step_retrying references unknown step s"},
      {{created(), E::StepFailed{"s", 1, "e"}}, "step_failed references unknown step s"},
      {{created(), step("s"), E::StepCompleted{"s", 1}}, "step_completed cannot follow Pending for step s"},
      {{created(), step("s"), E::StepStarted{"s", 1}, E::StepStarted{"s", 2}},
       "step_started cannot follow Running for step s"},
      {{created(), step("s"), E::StepRetrying{"s", 1, "e", {}}},
       "step_retrying cannot follow Pending for step s"},
      {{created(), step("s"), E::StepStarted{"s", 1}, E::StepCompleted{"s", 1}, E::StepFailed{"s", 1, "e"}},
       "step_failed cannot follow Completed for step s"},
      {{created(), step("s"), E::StepStarted{"s", 1}, E::StepFailed{"s", 1, "e"}, E::StepStarted{"s", 2}},
       "step_started cannot follow Failed for step s"},
      {{created(), E::WaitCreated{"w", kT}, E::WaitCreated{"w", kT}}, "wait_created duplicates wait w"},
      {{created(), E::WaitCompleted{"w"}}, "wait_completed references unknown wait w"},
      {{created(), E::WaitCreated{"w", kT}, E::WaitCompleted{"w"}, E::WaitCompleted{"w"}},
       "wait_completed cannot follow Completed for wait w"},
      {{created(), E::HookCreated{"h", "t", {}}, E::HookCreated{"h", "u", {}}},
       "hook_created duplicates hook h"},
      {{created(), E::HookReceived{"h", 1}}, "hook_received references unknown hook h"},
      {{created(), E::HookDisposed{"h"}}, "hook_disposed references unknown hook h"},
      {{created(), E::HookCreated{"h", "t", {}}, E::HookReceived{"h", 1}, E::HookDisposed{"h"}},
       "hook_disposed cannot follow Received for hook h"},
      {{created(), E::HookCreated{"h", "t", {}}, E::HookDisposed{"h"}, E::HookReceived{"h", 1}},
       "hook_received cannot follow Disposed for hook h"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(log_of(c.events)), p + c.message);
}

TEST(ProjectRun, RefusesGapsOtherRunsAndAnEmptyLog) {
  // Nothing to replay is a missing run, not an invalid transition.
  EXPECT_EQ(refusal({}), "workflow run not found: r1");
  try {
    project_run("r1", {});
  } catch (const FlowError& e) {
    // The comparison above already requires a throw; this adds which kind of error it is.
    EXPECT_EQ(e.kind(), FlowError::Kind::RunNotFound);
  }

  auto gap = log_of({created(), E::RunStarted{}});
  // The second envelope jumps from 2 to 3 while its event stays valid, so only the sequence check
  // can refuse it.
  gap[1].sequence = 3;
  EXPECT_EQ(refusal(gap),
            "invalid state transition: event sequence must be contiguous for run r1: expected 2, got 3");

  auto late_start = log_of({created()});
  // Numbering has to start at 1: an empty projector reports last sequence 0 and so expects 1.
  late_start[0].sequence = 2;
  EXPECT_EQ(refusal(late_start),
            "invalid state transition: event sequence must be contiguous for run r1: expected 1, got 2");

  // The first event's kind is looked at before anything else of it.
  auto wrong_first = log_of({E::RunStarted{}});
  // Sequence and run id are made wrong as well, so the message shows which check comes first.
  wrong_first[0].sequence = 9;
  wrong_first[0].run_id = "r2";
  EXPECT_EQ(refusal(wrong_first), "invalid state transition: first run event must be run_created");

  // Otherwise valid, but of another run.
  auto foreign = log_of({created(), E::RunStarted{}});
  // The sequence is still right, so the envelope passes that check and reaches the one for the run
  // id.
  foreign[1].run_id = "r2";
  EXPECT_EQ(refusal(foreign), "invalid state transition: event " + id_of(2) + " belongs to run r2 not r1");
}

TEST(ProjectRun, FoldsRunStatusesAndDerivesSuspension) {
  using S = WorkflowRunStatus;
  // Shows which status a whole log ends in. Suspension needs both a running run and something
  // open: an active hook, an unfinished wait or a retry with a time. The `{}` in the "retry due at
  // once" row is an absent time, which is why that run stays running.
  struct Case {
    const char* name;
    std::vector<FlowEvent> events;
    S status;
  };
  const Case cases[] = {
      {"created only", {created()}, S::pending},
      {"completed without a start", {created(), E::RunCompleted{1}}, S::completed},
      {"steps before the start", {created(), step("s"), E::StepStarted{"s", 1}}, S::pending},
      {"running", {created(), E::RunStarted{}, step("s")}, S::running},
      {"active hook", {created(), E::RunStarted{}, E::HookCreated{"h", "t", {}}}, S::suspended},
      {"received hook",
       {created(), E::RunStarted{}, E::HookCreated{"h", "t", {}}, E::HookReceived{"h", 2}},
       S::running},
      {"waiting", {created(), E::RunStarted{}, E::WaitCreated{"w", kT}}, S::suspended},
      {"wait over", {created(), E::RunStarted{}, E::WaitCreated{"w", kT}, E::WaitCompleted{"w"}}, S::running},
      {"retry due at once",
       {created(), E::RunStarted{}, step("s"), E::StepStarted{"s", 1}, E::StepRetrying{"s", 1, "e", {}}},
       S::running},
      {"retry later",
       {created(), E::RunStarted{}, step("s"), E::StepStarted{"s", 1}, E::StepRetrying{"s", 1, "e", kT}},
       S::suspended},
      // A pending run never shows as suspended.
      {"pending with a wait", {created(), E::WaitCreated{"w", kT}}, S::pending},
      {"failed", {created(), E::RunStarted{}, E::RunFailed{"bad"}}, S::failed},
      {"cancelled", {created(), E::RunCancelled{"user"}}, S::cancelled},
  };
  for (const auto& c : cases) {
    const auto log = log_of(c.events);
    const auto s = project_run("r1", log);
    EXPECT_EQ(s.status, c.status) << c.name;
    // log_of numbers from 1 without gaps, so the last sequence equals the number of envelopes.
    EXPECT_EQ(s.last_sequence, log.size()) << c.name;
  }
  const auto only = project_run("r1", log_of({created()}));
  // A lone run_created brings no steps, waits or hooks.
  EXPECT_TRUE(only.steps.empty() && only.waits.empty() && only.hooks.empty());
  EXPECT_EQ(only.spec, WorkflowSpec::host_embedded("wf", "1", "m.js", "run"));

  // Fails straight from pending: no run_started is needed.
  const auto failed = project_run("r1", log_of({created(), E::RunFailed{"bad"}}));
  EXPECT_EQ(failed.error, "bad");
  EXPECT_FALSE(failed.output.has_value());
  EXPECT_EQ(project_run("r1", log_of({created(), E::RunCancelled{"user"}})).error, "user");
  // A cancellation without a reason leaves the error absent rather than empty text.
  EXPECT_EQ(project_run("r1", log_of({created(), E::RunCancelled{}})).error, std::nullopt);
  EXPECT_EQ(project_run("r1", log_of({created(), E::RunCompleted{json::Value{{"ok", true}}}})).output,
            (json::Value{{"ok", true}}));
}

TEST(ProjectRun, TracksAStepThroughRetriesAndItsRetryTime) {
  // Ten seconds after kT, so kT can serve as a "now" at which the retry is still ahead.
  const FlowTime later{kT.seconds + 10, 0};
  const auto s = project_run("r1", log_of({created(), E::RunStarted{}, step("s"), E::StepStarted{"s", 1},
                                           E::StepRetrying{"s", 1, "boom", later}}));
  const auto& st = s.steps.at("s");
  EXPECT_EQ(st.status, StepStatus::pending);
  // Retrying keeps the number of the attempt that just failed; the next start brings the new one.
  EXPECT_EQ(st.attempt, 1u);
  EXPECT_EQ(st.error, "boom");
  EXPECT_EQ(st.retry_after, later);
  EXPECT_TRUE(s.has_future_retry(kT));
  // At the due time itself the retry no longer counts as future, since the comparison is strict.
  // One nanosecond later gives the same answer.
  EXPECT_FALSE(s.has_future_retry(later));
  EXPECT_FALSE(s.has_future_retry(FlowTime{later.seconds, 1}));

  // A new start clears the retry time, keeps the error; completion clears it.
  const auto done = project_run("r1", log_of({created(), E::RunStarted{}, step("s"), E::StepStarted{"s", 1},
                                              E::StepRetrying{"s", 1, "boom", later}, E::StepStarted{"s", 2},
                                              E::StepCompleted{"s", "out"}}));
  const auto& d = done.steps.at("s");
  EXPECT_EQ(d.status, StepStatus::completed);
  // Set by the second step_started, as completion does not touch the attempt.
  EXPECT_EQ(d.attempt, 2u);
  EXPECT_EQ(d.output, json::Value("out"));
  EXPECT_EQ(d.error, std::nullopt);
  EXPECT_EQ(d.retry_after, std::nullopt);
  // The second start cleared the retry time, so nothing holds the run in suspension.
  EXPECT_EQ(done.status, WorkflowRunStatus::running);

  const auto now = project_run("r1", log_of({created(), E::RunStarted{}, step("s"), E::StepStarted{"s", 1},
                                             E::StepRetrying{"s", 1, "boom", {}}}));
  // A retry without a time is due at once: it is neither in the future nor a reason to suspend,
  // although the step is pending again.
  EXPECT_FALSE(now.has_future_retry(kT));
  EXPECT_FALSE(now.has_open_suspension());
}

// Drives the projector directly, as a caller that goes on after a refusal would. project_run
// cannot show this, because it gives up its projector on the first throw.
TEST(ProjectRun, ARefusedEventLeavesTheProjectorAsItWas) {
  RunProjector p("r1");
  const auto log = log_of({created(), step("s"), E::StepCompleted{"s", 1}, E::StepStarted{"s", 1}});
  p.fold(log[0]);
  p.fold(log[1]);
  // Step "s" has not started, so its completion is refused at sequence 3.
  EXPECT_THROW(p.fold(log[2]), FlowError);
  auto next = log[3];
  // The start was numbered 4 by log_of. It has to take 3, the number the refused event did not use
  // up.
  next.sequence = 3;
  p.fold(next);
  EXPECT_EQ(p.last_sequence(), 3u);
  // Running shows that the step was still pending after the refusal, since step_started accepts
  // nothing else.
  EXPECT_EQ(p.snapshot().steps.at("s").status, StepStatus::running);
}

// Pins the exact text of a snapshot, with the keys in alphabetical order. The step has never
// started, so its attempt is 0; its retry policy is the default, so "on_exhausted" is left out.
// The open wait and the active hook make the status "suspended", and the five events give the last
// sequence 5.
TEST(ProjectRun, SnapshotJsonWritesEveryAbsentFieldAsNull) {
  const auto s = project_run("r1", log_of({created(), E::RunStarted{}, step("s"), E::WaitCreated{"w", kT},
                                           E::HookCreated{"h", "t", 5}}));
  EXPECT_EQ(
      json::to_string(s.to_value()),
      R"({"error":null,"hooks":{"h":{"hook_id":"h","metadata":5,"payload":null,"status":"active","token":"t"}},)"
      R"("input":{"q":1},"last_sequence":5,"output":null,"run_id":"r1",)"
      R"("spec":{"name":"wf","runtime":{"entrypoint":"m.js","export_name":"run","kind":"host_embedded"},"version":"1"},)"
      R"("status":"suspended","steps":{"s":{"attempt":0,"error":null,"input":null,"output":null,)"
      R"("retry":{"delay_ms":0,"max_attempts":3},"retry_after":null,"status":"pending","step_id":"s",)"
      R"("step_name":"work"}},"waits":{"w":{"resume_at":"2025-03-01T12:00:05Z","status":"waiting","wait_id":"w"}}})");
  // The capitalised names are those used in refusal messages, while the JSON above has the
  // lowercase ones.
  EXPECT_EQ(display_name(WorkflowRunStatus::suspended), "Suspended");
  EXPECT_EQ(display_name(HookStatus::received), "Received");
}

}  // namespace
}  // namespace nyx::flow
