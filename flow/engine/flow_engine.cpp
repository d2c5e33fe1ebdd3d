/*
 * Drives workflows by replay: the event log holds a run's progress, and each pass projects it into
 * a snapshot, asks the runtime for the next command and appends the events that follow from it.
 * start_run records the first events and then drives; drive_run repeats passes until one returns a
 * snapshot, because the run has ended or must wait, or until the replay limit is reached. Each
 * append names the sequence it expects, so when two drivers race, the loser gets a conflict and
 * begins again from a fresh log.
 */
#include "flow/engine/flow_engine.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/ids/uuid.hpp"
#include "base/time/clock.hpp"
#include "flow/engine/validation/replay_validation.hpp"
#include "flow/error/flow_error.hpp"
#include "flow/model/project_run.hpp"
#include "flow/store/memory/in_memory_event_store.hpp"

namespace nyx::flow {
namespace {

using PartsRef = std::shared_ptr<const FlowEngine::Parts>;
using E = FlowEvent;

// drive_pass and start_attempt take this kind as a lost race and try again; other errors go to the
// caller.
bool is_conflict(const FlowError& e) { return e.kind() == FlowError::Kind::EventConflict; }

// The operations take the engine's parts by handle, so an engine dropped
// while one runs takes nothing from under it.
async::Awaitable<FlowEventEnvelope> record_event_at(PartsRef p, std::string run_id,
                                                    std::uint64_t expected_sequence, FlowEvent event) {
  // The append comes first: a conflict throws here, so the observer is not told of an event the
  // log refused.
  auto envelope =
      co_await p->store->append_if_sequence(std::move(run_id), expected_sequence, std::move(event));
  co_await p->observer->observe(envelope);
  co_return envelope;
}

async::Awaitable<WorkflowRunSnapshot> read_snapshot(PartsRef p, std::string run_id) {
  auto log = co_await p->store->list(run_id);
  co_return project_run(run_id, log);
}

// Refuses a token that an active hook of a run that is not terminal holds,
// unless it is this very hook.
async::Awaitable<void> ensure_hook_token_available(PartsRef p, std::string run_id, std::string hook_id,
                                                   std::string token) {
  // Each run in the store is listed and projected in turn, so the cost of creating a hook grows
  // with the whole store.
  const auto ids = co_await p->store->list_run_ids();
  for (const std::string& id : ids) {
    const auto snapshot = co_await read_snapshot(p, id);
    if (is_terminal(snapshot.status)) continue;
    for (const auto& [other_id, hook] : snapshot.hooks) {
      if (hook.status != HookStatus::active || hook.token != token) continue;
      if (id == run_id && other_id == hook_id) continue;
      throw FlowError::hook_token_conflict(std::move(token), id, other_id);
    }
  }
}

// The moment a failed attempt may be retried; nullopt: at once. A delay the
// log cannot hold fails the step rather than the drive.
struct RetryTime {
  std::optional<FlowTime> at;
  bool out_of_range = false;
};

RetryTime retry_time(const RetryPolicy& retry) {
  if (retry.delay_ms == 0) return {};
  auto at = add_flow_millis(time::now(), retry.delay_ms);
  // An empty result means the time does not fit. The flag keeps this apart from the empty `at` of
  // an immediate retry.
  if (!at) return {std::nullopt, true};
  return {at, false};
}

// Runs one step command to completion, to a scheduled retry or to failure,
// starting from the pass's snapshot.
async::Awaitable<void> execute_step(PartsRef p, std::string run_id, StepCommand step,
                                    WorkflowRunSnapshot snapshot) {
  // Sequence of the last event this driver knows of. Each append must follow directly on it and
  // yields the next value, so an event from another writer makes the following append conflict.
  std::uint64_t expected = snapshot.last_sequence;
  std::uint32_t attempt = 0;
  bool rerun_running = false;
  if (auto it = snapshot.steps.find(step.step_id); it != snapshot.steps.end()) {
    const StepSnapshot& known = it->second;
    validation::ensure_step_command_matches(run_id, known, step.step_name, step.input, step.retry);
    // A batch replayed after partial progress still names its finished steps; they end here
    // without a new event.
    if (known.status == StepStatus::completed || known.status == StepStatus::failed) co_return;
    // Numbering continues from the log, so a step waiting to be retried after attempt 1 starts
    // attempt 2.
    attempt = known.attempt;
    // An attempt started and never finished (its driver stopped): run it
    // again under its own number.
    rerun_running = known.status == StepStatus::running;
  } else {
    expected =
        (co_await record_event_at(p, run_id, expected,
                                  E::StepCreated{step.step_id, step.step_name, step.input, step.retry}))
            .sequence;
  }
  // The limit counts the first run too: 3 means one run and two retries, and 0 still allows one
  // run.
  const std::uint32_t limit = std::max<std::uint32_t>(step.retry.max_attempts, 1);

  // With max_attempts 2 and no delay, a step that fails twice records StepStarted 1, StepRetrying
  // 1, StepStarted 2 and StepFailed 2, all in this loop.
  for (;;) {
    if (!rerun_running) {
      // One more would wrap the counter to 0 and reuse attempt numbers.
      if (attempt == std::numeric_limits<std::uint32_t>::max()) {
        throw FlowError::invalid_transition(fmt::format("step attempt overflowed for {}", step.step_id));
      }
      ++attempt;
      // Recorded before the step runs, so a driver that stops midway leaves the step marked as
      // running and a later drive repeats it. A step's effects can therefore happen more than
      // once.
      expected =
          (co_await record_event_at(p, run_id, expected, E::StepStarted{step.step_id, attempt})).sequence;
    }
    // Only the interrupted attempt reuses its number; later turns count up as usual.
    rerun_running = false;

    // Read after the start was recorded, so the history handed to the step includes its own
    // StepStarted event.
    auto history = co_await p->store->list(run_id);
    std::optional<json::Value> output;
    std::string error;
    // Only a FlowError counts as a failed attempt; any other exception leaves the step recorded as
    // running. The appends stay outside this try, so a conflict while recording is not mistaken
    // for a failure of the step.
    try {
      output = co_await p->runtime->run_step(
          StepInvocation{run_id, step.step_id, step.step_name, std::move(history), step.input});
    } catch (const FlowError& e) {
      error = e.what();
    }
    if (output) {
      // If another writer appended while the step ran, this conflicts and the output is discarded;
      // the next pass decides from the new log.
      co_await record_event_at(p, run_id, expected, E::StepCompleted{step.step_id, std::move(*output)});
      co_return;
    }

    if (attempt < limit) {
      const RetryTime retry = retry_time(step.retry);
      if (!retry.out_of_range) {
        expected = (co_await record_event_at(p, run_id, expected,
                                             E::StepRetrying{step.step_id, attempt, error, retry.at}))
                       .sequence;
        // A retry that is not due yet ends the drive; the caller drives again.
        if (retry.at) co_return;
        continue;
      }
      error = fmt::format(
          "step {} cannot be retried: delay_ms {} is beyond the representable time; last error: {}",
          step.step_id, step.retry.delay_ms, error);
    }
    expected =
        (co_await record_event_at(p, run_id, expected, E::StepFailed{step.step_id, attempt, error})).sequence;
    // Without fail_run the run stays open, and on the next pass the workflow finds the failed step
    // in its history and decides what follows.
    if (step.retry.on_exhausted == StepFailureAction::fail_run) {
      co_await record_event_at(p, run_id, expected, E::RunFailed{std::move(error)});
    }
    co_return;
  }
}

// What a pass ends with: the snapshot to return, or nullopt to start the
// next pass.
using PassOutcome = std::optional<WorkflowRunSnapshot>;

// Applies one command to the log. Commands that end the run or leave it waiting return a fresh
// snapshot, which stops the drive. Steps, and waits or hooks that are already settled, return
// nullopt so that the workflow is asked again.
async::Awaitable<PassOutcome> act_on(PartsRef p, std::string run_id, RuntimeCommand command,
                                     WorkflowRunSnapshot snapshot) {
  const std::uint64_t expected = snapshot.last_sequence;
  auto& c = command.command;

  if (auto* complete = std::get_if<RuntimeCommand::Complete>(&c)) {
    co_await record_event_at(p, run_id, expected, E::RunCompleted{std::move(complete->output)});
    co_return co_await read_snapshot(p, run_id);
  }
  if (auto* fail = std::get_if<RuntimeCommand::Fail>(&c)) {
    co_await record_event_at(p, run_id, expected, E::RunFailed{std::move(fail->error)});
    co_return co_await read_snapshot(p, run_id);
  }
  if (auto* wait = std::get_if<RuntimeCommand::WaitUntil>(&c)) {
    if (auto it = snapshot.waits.find(wait->wait_id); it != snapshot.waits.end()) {
      validation::ensure_wait_command_matches(run_id, it->second, wait->resume_at);
      // The wait is over, so the command adds nothing and the workflow gets another pass. One that
      // keeps issuing it is stopped by the replay limit.
      if (it->second.status == WaitStatus::completed) co_return std::nullopt;
      co_return co_await read_snapshot(p, run_id);
    }
    co_await record_event_at(p, run_id, expected, E::WaitCreated{wait->wait_id, wait->resume_at});
    co_return co_await read_snapshot(p, run_id);
  }
  if (auto* hook = std::get_if<RuntimeCommand::CreateHook>(&c)) {
    if (auto it = snapshot.hooks.find(hook->hook_id); it != snapshot.hooks.end()) {
      validation::ensure_hook_command_matches(run_id, it->second, hook->token, hook->metadata);
      if (it->second.status != HookStatus::active) co_return std::nullopt;
      co_return co_await read_snapshot(p, run_id);
    }
    // Needed only for a new hook: one already in the log has returned above and is not checked
    // against other runs again.
    co_await ensure_hook_token_available(p, run_id, hook->hook_id, hook->token);
    co_await record_event_at(p, run_id, expected,
                             E::HookCreated{hook->hook_id, hook->token, std::move(hook->metadata)});
    co_return co_await read_snapshot(p, run_id);
  }
  if (auto* one = std::get_if<RuntimeCommand::ScheduleStep>(&c)) {
    if (auto it = snapshot.steps.find(one->step_id); it != snapshot.steps.end()) {
      validation::ensure_step_command_matches(run_id, it->second, one->step_name, one->input, one->retry);
      // execute_step would return at once without an event, so each pass would see the same log
      // and the same command. Throwing reports this on the first pass and not only at the replay
      // limit.
      if (it->second.status == StepStatus::completed || it->second.status == StepStatus::failed) {
        throw FlowError::invalid_transition(
            fmt::format("workflow rescheduled terminal step {} without progress", one->step_id));
      }
    }
    co_await execute_step(p, run_id, std::move(static_cast<StepCommand&>(*one)), std::move(snapshot));
    co_return std::nullopt;
  }
  // The last alternative is taken without a test; std::get throws std::bad_variant_access if a
  // command kind without a branch above arrives here.
  auto& batch = std::get<RuntimeCommand::ScheduleSteps>(c).steps;
  validation::ensure_step_batch_valid(batch);
  // Finished steps may stand beside open ones: with "a" completed and "b" new the batch goes ahead
  // and execute_step skips "a". Only a batch with nothing left to do is refused. The whole batch
  // is checked before its first step runs.
  bool all_terminal = true;
  for (const StepCommand& step : batch) {
    auto it = snapshot.steps.find(step.step_id);
    if (it == snapshot.steps.end()) {
      all_terminal = false;
      continue;
    }
    validation::ensure_step_command_matches(run_id, it->second, step.step_name, step.input, step.retry);
    all_terminal = all_terminal &&
                   (it->second.status == StepStatus::completed || it->second.status == StepStatus::failed);
  }
  if (all_terminal) {
    std::string ids;
    for (const StepCommand& step : batch) ids += (ids.empty() ? "" : ", ") + step.step_id;
    throw FlowError::invalid_transition("workflow rescheduled only terminal steps without progress: " + ids);
  }
  // One after another, each from the log as the previous one left it.
  for (StepCommand& step : batch) {
    // Earlier steps of the batch have appended events, so the pass's own snapshot would carry an
    // old sequence and the next append would conflict.
    auto fresh = co_await read_snapshot(p, run_id);
    co_await execute_step(p, run_id, std::move(step), std::move(fresh));
  }
  co_return std::nullopt;
}

async::Awaitable<PassOutcome> drive_pass(PartsRef p, std::string run_id, FlowTime now) {
  auto log = co_await p->store->list(run_id);
  auto snapshot = project_run(run_id, log);
  if (is_terminal(snapshot.status)) co_return snapshot;
  // Only other code completes a wait or answers or disposes of a hook.
  const bool held = std::any_of(snapshot.waits.begin(), snapshot.waits.end(),
                                [](const auto& w) { return w.second.status == WaitStatus::waiting; }) ||
                    std::any_of(snapshot.hooks.begin(), snapshot.hooks.end(),
                                [](const auto& h) { return h.second.status == HookStatus::active; });
  // While something is held the workflow is not asked at all. `now` stays the same for the whole
  // drive, so a retry that falls due meanwhile is left for a later drive.
  if (held || snapshot.has_future_retry(now)) co_return snapshot;

  // The log can be moved away because the snapshot has already been projected from it.
  auto command = co_await p->runtime->run_workflow(
      WorkflowInvocation{run_id, snapshot.spec, std::move(log), snapshot.input});
  // run_workflow stays outside the try, so an error it throws reaches the caller even when it is
  // of the conflict kind.
  try {
    co_return co_await act_on(p, run_id, std::move(command), std::move(snapshot));
  } catch (const FlowError& e) {
    // Another writer appended first: this pass saw a stale log.
    if (!is_conflict(e)) throw;
  }
  // Reached only after a conflict, which thus uses up one pass of the limit.
  co_return std::nullopt;
}

async::Awaitable<WorkflowRunSnapshot> drive_run(PartsRef p, std::string run_id, FlowTime now) {
  // Scheduling one step takes a pass, and so does completing the run: five steps scheduled singly
  // need six passes, and a limit of 5 would throw after the last step.
  for (std::uint64_t pass = 0; pass < p->replay_limit; ++pass) {
    auto outcome = co_await drive_pass(p, run_id, now);
    if (outcome) co_return std::move(*outcome);
  }
  throw FlowError::replay_limit_exceeded(p->replay_limit);
}

// One attempt of a start; nullopt when another writer got there first.
async::Awaitable<std::optional<WorkflowRunSnapshot>> start_attempt(PartsRef p, std::string run_id,
                                                                   WorkflowSpec spec, json::Value input) {
  std::optional<std::vector<FlowEventEnvelope>> log;
  try {
    log = co_await p->store->list(run_id);
  } catch (const FlowError& e) {
    // RunNotFound is the normal answer for a new id and leaves `log` empty; other errors end the
    // start.
    if (e.kind() != FlowError::Kind::RunNotFound) throw;
  }
  try {
    if (!log) {
      // Expecting sequence 0 lets only one of two racing starts create the run. The other gets a
      // conflict, and its next attempt finds the log and takes the branch below.
      const auto created = co_await record_event_at(p, run_id, 0, E::RunCreated{spec, input});
      co_await record_event_at(p, run_id, created.sequence, E::RunStarted{});
    } else {
      const auto snapshot = project_run(run_id, *log);
      validation::ensure_same_start(run_id, snapshot, spec, input);
      // A start that stopped between its first two events left RunCreated without RunStarted; the
      // missing event is added here.
      const bool started = std::any_of(log->begin(), log->end(), [](const FlowEventEnvelope& e) {
        return e.event.get_if<E::RunStarted>() != nullptr;
      });
      if (!started) co_await record_event_at(p, run_id, snapshot.last_sequence, E::RunStarted{});
    }
    co_return co_await drive_run(p, run_id, time::now());
  } catch (const FlowError& e) {
    if (!is_conflict(e)) throw;
  }
  co_return std::nullopt;
}

async::Awaitable<WorkflowRunSnapshot> start_run(PartsRef p, std::string run_id, WorkflowSpec spec,
                                                json::Value input) {
  spec.validate();
  validation::validate_run_id(run_id);
  // The replay limit also bounds the lost races of a start, counted apart from the passes of each
  // drive. spec and input are copied into each attempt because the next one needs them again.
  for (std::uint64_t attempt = 0; attempt < p->replay_limit; ++attempt) {
    auto started = co_await start_attempt(p, run_id, spec, input);
    if (started) co_return std::move(*started);
  }
  throw FlowError::replay_limit_exceeded(p->replay_limit);
}

async::Awaitable<std::vector<FlowEventEnvelope>> read_history(PartsRef p, std::string run_id) {
  co_return co_await p->store->list(std::move(run_id));
}

}  // namespace

// The observer that does nothing lets record_event_at call it without testing for null.
FlowEngine::FlowEngine(std::shared_ptr<FlowEventStore> store, std::shared_ptr<FlowRuntime> runtime)
    : parts_(std::make_shared<const Parts>(
          Parts{std::move(store), std::move(runtime), std::make_shared<NoopFlowEventObserver>()})) {}

FlowEngineBuilder FlowEngine::builder(std::shared_ptr<FlowRuntime> runtime) {
  return FlowEngineBuilder(std::move(runtime));
}

const std::shared_ptr<FlowEventStore>& FlowEngine::store() const { return parts_->store; }
const std::shared_ptr<FlowRuntime>& FlowEngine::runtime() const { return parts_->runtime; }
const std::shared_ptr<FlowEventObserver>& FlowEngine::observer() const { return parts_->observer; }
std::uint64_t FlowEngine::replay_limit() const { return parts_->replay_limit; }

// Not a coroutine itself: the handle to the parts is copied into start_run's parameters during
// this call, so the returned awaitable may outlive the engine.
async::Awaitable<WorkflowRunSnapshot> FlowEngine::start_with_id(std::string run_id, WorkflowSpec spec,
                                                                json::Value input) {
  return start_run(parts_, std::move(run_id), std::move(spec), std::move(input));
}

async::Awaitable<WorkflowRunSnapshot> FlowEngine::start(WorkflowSpec spec, json::Value input) {
  // A new id for each call makes each start a run of its own, while start_with_id with a known id
  // takes up the existing run.
  return start_run(parts_, ids::uuid_v4(), std::move(spec), std::move(input));
}

async::Awaitable<std::vector<FlowEventEnvelope>> FlowEngine::history(std::string run_id) {
  return read_history(parts_, std::move(run_id));
}

async::Awaitable<WorkflowRunSnapshot> FlowEngine::snapshot(std::string run_id) {
  return read_snapshot(parts_, std::move(run_id));
}

async::Awaitable<WorkflowRunSnapshot> FlowEngine::drive(std::string run_id) {
  return drive_run(parts_, std::move(run_id), time::now());
}

// `now` decides only which recorded retries are still in the future; the due times of new retries
// come from time::now() in retry_time.
async::Awaitable<WorkflowRunSnapshot> FlowEngine::drive_at(std::string run_id, FlowTime now) {
  return drive_run(parts_, std::move(run_id), now);
}

FlowEngineBuilder::FlowEngineBuilder(std::shared_ptr<FlowRuntime> runtime)
    : parts_{std::make_shared<InMemoryEventStore>(), std::move(runtime),
             std::make_shared<NoopFlowEventObserver>()} {}

// Callable only on a temporary or moved builder, since the parts move along the chain and the old
// builder is left without them.
FlowEngineBuilder FlowEngineBuilder::with_store(std::shared_ptr<FlowEventStore> store) && {
  parts_.store = std::move(store);
  return std::move(*this);
}

FlowEngineBuilder FlowEngineBuilder::with_observer(std::shared_ptr<FlowEventObserver> observer) && {
  parts_.observer = std::move(observer);
  return std::move(*this);
}

FlowEngine FlowEngineBuilder::build() && {
  return FlowEngine(std::make_shared<const FlowEngine::Parts>(std::move(parts_)));
}

}  // namespace nyx::flow
