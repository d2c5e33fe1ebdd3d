/*
 * Drives the engine through whole runs and checks the log each one leaves, the snapshot or error
 * that comes back and how often workflow and step code was called. Workflows here are plain
 * functions: some project the history they are handed and pick the next command from it, others
 * answer the same whatever the log says, to provoke a refusal or a loop. The fixture keeps the
 * store, the scripted code and the observer within reach of each test, so a test can seed a log by
 * hand, drive the run and then look at it from every side. The workflow function must be set
 * before a run gets as far as a replay.
 */
#include "flow/engine/flow_engine.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "async/notify.hpp"
#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "base/time/clock.hpp"
#include "flow/error/flow_error.hpp"
#include "flow/model/project_run.hpp"
#include "flow/store/local_file/local_file_event_store.hpp"
#include "flow/store/memory/in_memory_event_store.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::flow {
namespace {

using json::Value;
using E = FlowEvent;
using namespace std::chrono_literals;

// Workflow code given as plain functions of what the engine hands over. The
// first `gate` replays wait until that many have arrived, so racing drivers
// are sure to have read the same log.
class ScriptedRuntime final : public FlowRuntime {
 public:
  // Empty until a test sets it, and calling an empty std::function throws. Racing drivers call the
  // same function object, so it must not change shared state unguarded.
  std::function<RuntimeCommand(const WorkflowInvocation&)> workflow;
  // Throws FlowError to fail the attempt.
  std::function<Value(const StepInvocation&)> step = [](const StepInvocation& s) { return Value(s.step_id); };
  // Counted before the gate and before the workflow function runs, so a replay that ends in an
  // exception counts too. Atomic because drivers may replay on different worker threads.
  std::atomic<int> workflow_calls{0};
  std::atomic<int> step_calls{0};
  // A plain int, so it has to be set before any driver starts. Zero lets every replay straight
  // through.
  int gate = 0;

  // With a gate of 2, the first caller gets n = 1 and waits; the second gets n = 2, wakes the
  // first, finds the count reached and goes on. The third gets n = 3 and skips the block.
  async::Awaitable<RuntimeCommand> run_workflow(WorkflowInvocation invocation) override {
    const int n = ++workflow_calls;
    if (n <= gate) {
      arrived_.notify_waiters();
      for (;;) {
        // Taken before the count is read, so an arrival between the read and the wait is not
        // missed. Reading first would leave a gap in which the last notification could pass
        // unseen.
        auto changed = arrived_.notified();
        if (workflow_calls.load() >= gate) break;
        // Turns a partner that never arrives into a failed test instead of a hang.
        if (!co_await async::with_timeout(10s, changed.wait())) throw FlowError::runtime("gate never opened");
      }
    }
    co_return workflow(invocation);
  }

  // The count goes up before the step function is called, so attempts that throw are included.
  async::Awaitable<Value> run_step(StepInvocation invocation) override {
    ++step_calls;
    co_return step(invocation);
  }

 private:
  async::Notify arrived_;
};

class RecordingObserver final : public FlowEventObserver {
 public:
  // Nothing is awaited while the lock is held, so the coroutine cannot suspend with it and resume
  // on another thread, which a std::mutex does not allow.
  async::Awaitable<void> observe(FlowEventEnvelope envelope) override {
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(envelope));
    co_return;
  }
  // Returns a copy made under the lock, so the caller can compare it without holding anything.
  std::vector<FlowEventEnvelope> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<FlowEventEnvelope> seen_;
};

// Every call gives an equal spec. Tests that seed RunCreated by hand and then start the run rely
// on this, because a start whose spec differs from the recorded one is refused.
WorkflowSpec spec() { return WorkflowSpec::host_embedded("wf", "1", "m.js", "run"); }

// Name and input are fixed, so a command built here matches a StepCreated seeded with "work",
// Value(1) and a default policy. Changing them here alone would make those replays ask for a
// different step than the log holds.
StepCommand step_cmd(std::string id, RetryPolicy retry = {}) {
  return {std::move(id), "work", Value(1), retry};
}

// Runs the steps in order, each after the previous one has finished; a
// failed step makes it complete with that step's id.
std::function<RuntimeCommand(const WorkflowInvocation&)> steps_in_order(std::vector<StepCommand> steps) {
  // The list is captured by value because the returned function outlives this call. It keeps no
  // progress of its own: for steps a and b, an empty history yields a, a history with a completed
  // yields b, and one with both completed yields "done". An empty list completes on the first
  // replay.
  return [steps](const WorkflowInvocation& w) {
    const auto snap = project_run(w.run_id, w.history);
    for (const auto& s : steps) {
      auto it = snap.steps.find(s.step_id);
      // Needed for steps whose policy lets the workflow continue after they fail. Without this
      // branch the check below would ask for the failed step again, as it is not completed.
      if (it != snap.steps.end() && it->second.status == StepStatus::failed) {
        return RuntimeCommand{RuntimeCommand::Complete{Value{{"failed", s.step_id}}}};
      }
      // A step that is recorded but still pending or running is asked for again with the same
      // command; that is how a retry or an interrupted attempt gets picked up.
      if (it == snap.steps.end() || it->second.status != StepStatus::completed) {
        return RuntimeCommand{RuntimeCommand::ScheduleStep{s}};
      }
    }
    return RuntimeCommand{RuntimeCommand::Complete{Value("done")}};
  };
}

// "step_started 2" for events with an attempt, the type alone otherwise.
std::vector<std::string> kinds(const std::vector<FlowEventEnvelope>& log) {
  std::vector<std::string> out;
  for (const auto& e : log) {
    std::string text(e.event.type_name());
    // The visitor is instantiated per event type, and the requires test compiles the suffix only
    // where an attempt field exists. In the expected logs that gives step_started, step_retrying
    // and step_failed a number, but not step_completed.
    std::visit(
        [&](const auto& ev) {
          if constexpr (requires { ev.attempt; }) text += fmt::format(" {}", ev.attempt);
        },
        e.event.variant());
    out.push_back(std::move(text));
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so stores and counters start fresh. The engine is
// declared last because its initializer uses the members above it, and the runtime first so that
// it is destroyed last.
class FlowEngineTest : public ::testing::Test {
 protected:
  async::Runtime rt{async::Runtime::Options{.worker_threads = 3, .blocking_threads = 2}};
  std::shared_ptr<InMemoryEventStore> store = std::make_shared<InMemoryEventStore>();
  std::shared_ptr<ScriptedRuntime> code = std::make_shared<ScriptedRuntime>();
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  FlowEngine engine = FlowEngine::builder(code).with_store(store).with_observer(observer).build();

  template <class T>
  T run(async::Awaitable<T> work) {
    return rt.block_on(std::move(work));
  }
  // Catches FlowError alone; any other exception goes on to the test framework. When nothing is
  // thrown the test is marked failed and a placeholder error is returned, so the caller's checks
  // can still run.
  template <class T>
  FlowError failure(async::Awaitable<T> work) {
    try {
      rt.block_on(std::move(work));
    } catch (const FlowError& e) {
      return e;
    }
    ADD_FAILURE() << "no error";
    return FlowError::runtime("no error");
  }
  std::vector<std::string> log_kinds(const std::string& run_id = "r1") {
    return kinds(run(engine.history(run_id)));
  }
  // Writes straight to the store, past the engine, so the observer is not told of these events and
  // none of the engine's checks apply to them.
  void append(const std::string& run_id, FlowEvent event) { run(store->append(run_id, std::move(event))); }
};

TEST_F(FlowEngineTest, BuildsWithItsPartsAndTheDefaultLimit) {
  EXPECT_EQ(engine.store(), store);
  EXPECT_EQ(engine.observer(), observer);
  EXPECT_EQ(engine.replay_limit(), 1024u);
  FlowEngine plain(store, code);
  EXPECT_NE(dynamic_cast<NoopFlowEventObserver*>(plain.observer().get()), nullptr);
  auto built = FlowEngine::builder(code).build();
  EXPECT_NE(dynamic_cast<InMemoryEventStore*>(built.store().get()), nullptr);
  // A builder without with_store makes a store of its own, so runs of the fixture's engine are not
  // visible through it.
  EXPECT_NE(built.store(), store);
}

TEST_F(FlowEngineTest, StartCreatesTheRunOnceAndResumesItOnLaterStarts) {
  code->workflow = steps_in_order({step_cmd("a"), step_cmd("b")});
  // Driving does not create a run, even with workflow code in place; only a start does.
  EXPECT_EQ(failure(engine.drive("r1")).kind(), FlowError::Kind::RunNotFound);

  const auto done = run(engine.start_with_id("r1", spec(), Value{{"q", 1}}));
  EXPECT_EQ(done.status, WorkflowRunStatus::completed);
  EXPECT_EQ(done.output, Value("done"));
  // Two events for the start, three for each of the two steps and one for the end make nine.
  const std::vector<std::string> expected = {"run_created",    "run_started",    "step_created",
                                             "step_started 1", "step_completed", "step_created",
                                             "step_started 1", "step_completed", "run_completed"};
  EXPECT_EQ(log_kinds(), expected);
  const auto log = run(engine.history("r1"));
  EXPECT_EQ(log[0].sequence, 1u);
  EXPECT_EQ(log[1].sequence, 2u);
  EXPECT_EQ(observer->seen(), log);  // each recorded event told once, in order

  // Starting it again records nothing and runs no code: the run is terminal.
  const int calls = code->workflow_calls;
  EXPECT_EQ(run(engine.start_with_id("r1", spec(), Value{{"q", 1}})), done);
  EXPECT_EQ(code->workflow_calls, calls);
  EXPECT_EQ(run(engine.history("r1")), log);
  EXPECT_EQ(run(engine.snapshot("r1")), done);

  const auto differs = failure(engine.start_with_id("r1", spec(), Value{{"q", 2}}));
  EXPECT_EQ(differs.kind(), FlowError::Kind::RunConflict);
  EXPECT_EQ(differs.text(), "workflow input differs");
  auto other = spec();
  other.version = "2";
  // Both the version and the input differ from the recorded start here, and the spec is the one
  // reported, so it is compared first.
  EXPECT_EQ(failure(engine.start_with_id("r1", other, Value{{"q", 2}})).text(), "workflow spec differs");
}

TEST_F(FlowEngineTest, StartChecksSpecAndRunIdBeforeTouchingTheStore) {
  code->workflow = steps_in_order({});
  for (const char* id : {"a/b", "", "r 1"}) {
    EXPECT_EQ(failure(engine.start_with_id(id, spec(), Value())).kind(), FlowError::Kind::InvalidRunId) << id;
  }
  auto blank = spec();
  blank.name = " ";
  // The id is invalid as well, which pins the order: the spec is checked before the run id.
  EXPECT_EQ(failure(engine.start_with_id("a/b", blank, Value())).kind(), FlowError::Kind::InvalidWorkflow);
  EXPECT_TRUE(run(store->list_run_ids()).empty());

  const auto fresh = run(engine.start(spec(), Value()));
  EXPECT_EQ(fresh.run_id.size(), 36u);
  EXPECT_EQ(fresh.status, WorkflowRunStatus::completed);
}

TEST_F(FlowEngineTest, StartOfALogWithoutRunStartedRecordsOnlyThat) {
  code->workflow = steps_in_order({});
  // The state left when a start stops between its first two events. The next start must add
  // run_started without a second run_created.
  append("r1", E::RunCreated{spec(), Value()});
  run(engine.start_with_id("r1", spec(), Value()));
  EXPECT_EQ(log_kinds(), (std::vector<std::string>{"run_created", "run_started", "run_completed"}));
}

TEST(FlowEngineFiles, AnEmptyLogIsNotANewRun) {
  async::Runtime rt{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 2}};
  nyx::testing::TempDir tmp{"nyx-flow-engine"};
  std::filesystem::create_directories(tmp / "runs");
  // Creates a log file of zero bytes. The directory has to exist first, or the stream would fail
  // to open without a word and the test would see a missing log, which a start is allowed to
  // create.
  std::ofstream(tmp / "runs" / "r1.jsonl").close();
  auto code = std::make_shared<ScriptedRuntime>();
  code->workflow = steps_in_order({});
  FlowEngine engine(std::make_shared<LocalFileEventStore>(tmp / "runs"), code);
  try {
    rt.block_on(engine.start_with_id("r1", spec(), Value()));
    ADD_FAILURE() << "started";
  } catch (const FlowError& e) {
    EXPECT_EQ(e.kind(), FlowError::Kind::RunNotFound);
  }
  EXPECT_EQ(std::filesystem::file_size(tmp / "runs" / "r1.jsonl"), 0u);
  EXPECT_EQ(code->workflow_calls, 0);
}

TEST_F(FlowEngineTest, FailedAttemptsRetryThenFailTheStepAsThePolicySays) {
  struct Case {
    const char* what;
    RetryPolicy retry;
    // 99 is above every attempt limit in the table, so the step never succeeds in those cases.
    int failures;  // attempts that fail before one succeeds
    std::vector<std::string> after_start;
  } cases[] = {
      {"three attempts, all fail",
       {3, 0, StepFailureAction::fail_run},
       99,
       {"step_created", "step_started 1", "step_retrying 1", "step_started 2", "step_retrying 2",
        "step_started 3", "step_failed 3", "run_failed"}},
      {"the workflow goes on",
       {3, 0, StepFailureAction::continue_workflow},
       99,
       {"step_created", "step_started 1", "step_retrying 1", "step_started 2", "step_retrying 2",
        "step_started 3", "step_failed 3", "run_completed"}},
      {"zero attempts still run once",
       {0, 0, StepFailureAction::fail_run},
       99,
       {"step_created", "step_started 1", "step_failed 1", "run_failed"}},
      {"one attempt",
       {1, 0, StepFailureAction::fail_run},
       99,
       {"step_created", "step_started 1", "step_failed 1", "run_failed"}},
      {"the third attempt succeeds",
       {3, 0, StepFailureAction::fail_run},
       2,
       {"step_created", "step_started 1", "step_retrying 1", "step_started 2", "step_retrying 2",
        "step_started 3", "step_completed", "run_completed"}},
  };
  for (const auto& c : cases) {
    // The call counter is not reset between cases and each case replays at least once, so the ids
    // differ, beginning with r0.
    const std::string run_id = fmt::format("r{}", code->workflow_calls.load());
    code->workflow = steps_in_order({step_cmd("s", c.retry)});
    std::atomic<int> failed{0};
    code->step = [&](const StepInvocation&) -> Value {
      // With failures = 2 the comparisons are 0 < 2, 1 < 2 and 2 < 2, so two attempts throw and
      // the third returns.
      if (failed++ < c.failures) throw FlowError::runtime("boom");
      return Value("ok");
    };
    const auto end = run(engine.start_with_id(run_id, spec(), Value()));
    auto got = log_kinds(run_id);
    got.erase(got.begin(), got.begin() + 2);
    EXPECT_EQ(got, c.after_start) << c.what;
    EXPECT_TRUE(is_terminal(end.status)) << c.what;
    const auto log = run(engine.history(run_id));
    // Index 4 follows run_created, run_started, step_created and step_started 1. With a single
    // attempt that slot holds step_failed, so get_if gives null and the block is skipped.
    if (const auto* retrying = log[4].event.get_if<E::StepRetrying>()) {
      EXPECT_EQ(retrying->error, "runtime error: boom");
      // A delay of zero is recorded as no due time at all, so the retry happens within the same
      // drive.
      EXPECT_EQ(retrying->retry_after, std::nullopt);
    }
    if (c.failures == 99 && c.retry.on_exhausted == StepFailureAction::fail_run) {
      EXPECT_EQ(end.status, WorkflowRunStatus::failed);
      EXPECT_EQ(end.error, "runtime error: boom") << c.what;
    }
  }
}

TEST_F(FlowEngineTest, ADelayedRetryWaitsUntilItIsDue) {
  code->workflow = steps_in_order({step_cmd("s", {3, 5000, StepFailureAction::fail_run})});
  int failures = 1;
  code->step = [&](const StepInvocation&) -> Value {
    if (failures-- > 0) throw FlowError::runtime("flaky");
    return Value("ok");
  };
  // The two clock readings bracket the moment at which the engine computes the due time, so it can
  // be checked without a fixed clock.
  const auto before = time::now();
  const auto waiting = run(engine.start_with_id("r1", spec(), Value()));
  const auto after = time::now();
  EXPECT_EQ(waiting.status, WorkflowRunStatus::suspended);
  const StepSnapshot& s = waiting.steps.at("s");
  EXPECT_EQ(s.status, StepStatus::pending);
  ASSERT_TRUE(s.retry_after.has_value());
  EXPECT_GE(*s.retry_after, *add_flow_millis(before, 5000));
  EXPECT_LE(*s.retry_after, *add_flow_millis(after, 5000));

  const int calls = code->workflow_calls;
  const FlowTime due = *s.retry_after;
  // One second early the drive changes nothing and, as the unchanged call count shows, does not
  // even replay the workflow.
  EXPECT_EQ(run(engine.drive_at("r1", FlowTime{due.seconds - 1, due.nanos})), waiting);
  EXPECT_EQ(code->workflow_calls, calls);

  // The due moment itself counts as due. The test passes the time in, so it does not sleep for
  // five seconds.
  const auto done = run(engine.drive_at("r1", due));
  EXPECT_EQ(done.status, WorkflowRunStatus::completed);
  EXPECT_EQ(done.steps.at("s").attempt, 2u);
}

TEST_F(FlowEngineTest, ARetryDelayBeyondTheLogsTimeRangeFailsTheStep) {
  // The first two delays do not fit a signed 64-bit integer. 2^60 does, so it shows that the
  // resulting time is checked too, not just the conversion of the number.
  for (std::uint64_t delay :
       {std::uint64_t{1} << 63, std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 60}) {
    const std::string run_id = fmt::format("r{}", delay);
    code->workflow = steps_in_order({step_cmd("s", {3, delay, StepFailureAction::fail_run})});
    code->step = [](const StepInvocation&) -> Value { throw FlowError::runtime("boom"); };
    const auto end = run(engine.start_with_id(run_id, spec(), Value()));
    EXPECT_EQ(end.status, WorkflowRunStatus::failed);
    EXPECT_EQ(end.error,
              fmt::format("step s cannot be retried: delay_ms {} is beyond the representable time; "
                          "last error: runtime error: boom",
                          delay));
    auto got = log_kinds(run_id);
    // The policy allows three attempts, but a retry that cannot be dated ends the step after the
    // first.
    EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()),
              (std::vector<std::string>{"step_created", "step_started 1", "step_failed 1", "run_failed"}));
  }
}

TEST_F(FlowEngineTest, AnAttemptLeftRunningIsRunAgainUnderItsNumber) {
  append("r1", E::RunCreated{spec(), Value()});
  append("r1", E::RunStarted{});
  append("r1", E::StepCreated{"s", "work", Value(1), RetryPolicy{}});
  // The log of a driver that stopped in the middle of an attempt: started, with no outcome.
  append("r1", E::StepStarted{"s", 1});
  code->workflow = steps_in_order({step_cmd("s")});
  std::vector<std::string> seen;
  code->step = [&](const StepInvocation& s) {
    seen = kinds(s.history);
    return Value("ok");
  };
  const auto done = run(engine.drive("r1"));
  EXPECT_EQ(done.status, WorkflowRunStatus::completed);
  EXPECT_EQ(code->step_calls, 1);
  // The step sees the recorded start as its latest event; no step_started 2 is written, so taking
  // the attempt up again does not use up another one.
  EXPECT_EQ(seen.back(), "step_started 1");
  EXPECT_EQ(log_kinds(), (std::vector<std::string>{"run_created", "run_started", "step_created",
                                                   "step_started 1", "step_completed", "run_completed"}));
}

TEST_F(FlowEngineTest, BatchesRunOnlyWhatIsNotFinishedAndRefuseNoProgress) {
  code->workflow = [](const WorkflowInvocation&) {
    return RuntimeCommand{RuntimeCommand::ScheduleSteps{{step_cmd("a"), step_cmd("b")}}};
  };
  append("r1", E::RunCreated{spec(), Value()});
  append("r1", E::RunStarted{});
  append("r1", E::StepCreated{"a", "work", Value(1), RetryPolicy{}});
  append("r1", E::StepStarted{"a", 1});
  append("r1", E::StepCompleted{"a", Value("a")});
  const auto stuck = failure(engine.drive("r1"));
  // The first pass skips a and runs b. The second gets the same batch with both finished, and
  // since replaying again could change nothing, the drive fails. What b recorded stays in the log.
  EXPECT_EQ(std::string(stuck.what()),
            "invalid state transition: workflow rescheduled only terminal steps without progress: a, b");
  EXPECT_EQ(code->step_calls, 1);  // b ran once, in the first pass
  EXPECT_EQ(log_kinds(),
            (std::vector<std::string>{"run_created", "run_started", "step_created", "step_started 1",
                                      "step_completed", "step_created", "step_started 1", "step_completed"}));

  code->workflow = [](const WorkflowInvocation&) {
    return RuntimeCommand{RuntimeCommand::ScheduleStep{step_cmd("a")}};
  };
  EXPECT_EQ(std::string(failure(engine.drive("r1")).what()),
            "invalid state transition: workflow rescheduled terminal step a without progress");

  // A replay that asks for a recorded step differently records nothing.
  code->workflow = [](const WorkflowInvocation&) {
    auto changed = step_cmd("a");
    changed.step_name = "other";
    // The new step c comes before the changed one, so the unchanged log size shows that the whole
    // batch is checked before any of it is recorded.
    return RuntimeCommand{RuntimeCommand::ScheduleSteps{{step_cmd("c"), changed}}};
  };
  EXPECT_EQ(failure(engine.drive("r1")).kind(), FlowError::Kind::NonDeterministic);
  EXPECT_EQ(log_kinds().size(), 8u);
}

TEST_F(FlowEngineTest, WaitsAndHooksHoldTheRunUntilOtherCodeReleasesThem) {
  const FlowTime at{1'740'830'405, 0};
  code->workflow = [&](const WorkflowInvocation& w) {
    const auto snap = project_run(w.run_id, w.history);
    if (!snap.waits.contains("w") || snap.waits.at("w").status == WaitStatus::waiting) {
      return RuntimeCommand{RuntimeCommand::WaitUntil{"w", at}};
    }
    if (!snap.hooks.contains("h") || snap.hooks.at("h").status == HookStatus::active) {
      return RuntimeCommand{RuntimeCommand::CreateHook{"h", "tok", Value{{"m", 1}}}};
    }
    return RuntimeCommand{RuntimeCommand::Complete{Value()}};
  };
  auto held = run(engine.start_with_id("r1", spec(), Value()));
  EXPECT_EQ(held.status, WorkflowRunStatus::suspended);
  const int calls = code->workflow_calls;
  // Neither reaching the time nor passing it by a day releases the wait; the engine holds the run
  // until a wait_completed event is in the log.
  for (FlowTime now : {at, FlowTime{at.seconds + 86400, 0}}) EXPECT_EQ(run(engine.drive_at("r1", now)), held);
  EXPECT_EQ(code->workflow_calls, calls);

  append("r1", E::WaitCompleted{"w"});
  held = run(engine.drive("r1"));
  EXPECT_EQ(held.hooks.at("h").status, HookStatus::active);
  EXPECT_EQ(run(engine.drive("r1")), held);

  append("r1", E::HookReceived{"h", Value()});
  EXPECT_EQ(run(engine.drive("r1")).status, WorkflowRunStatus::completed);
  EXPECT_EQ(log_kinds(),
            (std::vector<std::string>{"run_created", "run_started", "wait_created", "wait_completed",
                                      "hook_created", "hook_received", "run_completed"}));
}

TEST_F(FlowEngineTest, AHookTokenIsHeldByOneActiveHookOfARunThatIsNotTerminal) {
  auto hook_run = [&](std::string run_id, std::string hook_id, bool complete) {
    append(run_id, E::RunCreated{spec(), Value()});
    append(run_id, E::RunStarted{});
    append(run_id, E::HookCreated{std::move(hook_id), "tok", Value()});
    if (complete) append(run_id, E::RunCompleted{Value()});
  };
  // This run's hook was never received, but the run is completed, so its token is free for r1
  // below.
  hook_run("done", "old", true);
  code->workflow = [](const WorkflowInvocation&) {
    return RuntimeCommand{RuntimeCommand::CreateHook{"h", "tok", Value()}};
  };
  EXPECT_EQ(run(engine.start_with_id("r1", spec(), Value())).hooks.at("h").status, HookStatus::active);

  // Seeding goes past the engine's token check, so busy and r1 now both have an active hook with
  // this token. The conflict is expected to name busy.
  hook_run("busy", "theirs", false);
  const auto taken = failure(engine.start_with_id("r2", spec(), Value()));
  EXPECT_EQ(taken.kind(), FlowError::Kind::HookTokenConflict);
  EXPECT_EQ(taken.text(), "busy");
  EXPECT_EQ(taken.existing_hook_id(), "theirs");
  // The conflict is found before anything is written for the hook, so r2 keeps just its two
  // starting events.
  EXPECT_EQ(log_kinds("r2"), (std::vector<std::string>{"run_created", "run_started"}));
}

TEST_F(FlowEngineTest, AWorkflowThatMakesNoProgressEndsAtTheReplayLimit) {
  append("r1", E::RunCreated{spec(), Value()});
  append("r1", E::RunStarted{});
  append("r1", E::WaitCreated{"w", FlowTime{}});
  append("r1", E::WaitCompleted{"w"});
  code->workflow = [](const WorkflowInvocation&) {
    // The wait is already completed, so asking for it again neither records an event nor suspends
    // the run, and each pass sees the same log.
    return RuntimeCommand{RuntimeCommand::WaitUntil{"w", FlowTime{}}};
  };
  const auto e = failure(engine.drive("r1"));
  EXPECT_EQ(std::string(e.what()), "workflow replay exceeded 1024 iterations");
  EXPECT_EQ(code->workflow_calls, 1024);
}

TEST_F(FlowEngineTest, TwoDriversOfOneRunLeaveOneConsistentLog) {
  append("r1", E::RunCreated{spec(), Value()});
  append("r1", E::RunStarted{});
  code->workflow = steps_in_order({step_cmd("a"), step_cmd("b"), step_cmd("c")});
  code->gate = 2;  // both read the log before either writes
  auto [first, second] =
      run([](FlowEngine engine) -> async::Awaitable<std::pair<WorkflowRunSnapshot, WorkflowRunSnapshot>> {
        // Both drives are spawned before either is joined. Joining the first one earlier would
        // leave it alone at the gate until the timeout throws.
        auto one = async::spawn(engine.drive("r1"));
        auto two = async::spawn(engine.drive("r1"));
        auto a = co_await one.join();
        auto b = co_await two.join();
        co_return std::pair{std::move(a), std::move(b)};
      }(engine));

  const auto log = run(engine.history("r1"));
  const auto final_snapshot = project_run("r1", log);
  EXPECT_EQ(first, final_snapshot);
  EXPECT_EQ(second, final_snapshot);
  EXPECT_EQ(final_snapshot.status, WorkflowRunStatus::completed);
  // Every step was created and finished once, whoever ran it.
  std::map<std::string, int> count;
  for (const auto& k : kinds(log)) ++count[k];
  EXPECT_EQ(count["step_created"], 3);
  EXPECT_EQ(count["step_completed"], 3);
  EXPECT_EQ(count["run_completed"], 1);
  // The first two events were seeded past the engine. For the rest, the observer must have been
  // told once per event and in log order, although two drivers were writing.
  EXPECT_EQ(observer->seen(), std::vector<FlowEventEnvelope>(log.begin() + 2, log.end()));
  // One driver alone needs four replays: one for each of the three steps and one to complete.
  EXPECT_GT(code->workflow_calls, 4);  // the loser replayed after its lost append
}

}  // namespace
}  // namespace nyx::flow
