/*
 * Runs a batch of delegated tasks side by side and returns one result per task, in the order
 * given. A step waits for a permit from the executor, runs its child and gives the permit back.
 * With neither a timeout nor an early return, the batch goes straight to the orchestration layer;
 * otherwise a spawned runner starts the branches, which report over a channel to a loop that can
 * stop at a deadline or after enough successes. Stopping goes through a shared flag and a
 * cancellation token. Two separate predicates judge whether a failure text looks temporary and
 * whether a task could be replayed without changing anything.
 */
#include "core/delegation/task/parallel_execution.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "async/mpsc.hpp"
#include "async/select.hpp"
#include "async/semaphore.hpp"
#include "async/timeout.hpp"
#include "base/ids/uuid.hpp"
#include "base/text/ascii_case.hpp"
#include "core/orchestration/execute_steps_parallel.hpp"
#include "core/ordered_parallel/run_ordered_parallel.hpp"
#include "core/permissions/permission_policy.hpp"
#include "core/retry/transient.hpp"
#include "core/subagent/agent_registry.hpp"

namespace nyx::tools::task {
namespace {

constexpr std::string_view kMissingResult = "Task did not return a result before parallel_task ended.";
// How long a stopped fan-out may wind down by itself before its runner is aborted.
constexpr auto kDrainLimit = std::chrono::milliseconds(500);

using orchestration::AgentStepSpec;
using orchestration::StepEventSender;
using orchestration::StepOutcome;
using Label = std::pair<std::string, std::string>;  // task id, agent

TaskResult failed_result(const Label& label, std::string text) {
  return StepOutcome::failed(label.first, label.second, std::move(text));
}

// One task of a bounded fan-out and where it stands among the others.
struct FanOutItem {
  // Position in the caller's list, and so the slot that the result is stored in, whatever order
  // the tasks finish in.
  std::size_t index = 0;
  AgentStepSpec spec;
};
using FanOutReport = std::pair<std::size_t, TaskResult>;

// What the branches of a bounded fan-out share with it: enough successes
// for an early return, or the fan-out's stop, start no further task.
struct FanOutStop {
  // Counted only when an early return was asked for; otherwise it stays 0 and the branches do not
  // set `stopped` themselves.
  std::atomic<std::uint64_t> successes{0};
  std::atomic<bool> stopped{false};
};

// A step that reports its result as soon as it has one, so the fan-out can
// stop before the others end; a throw is reported as the ordered runner
// words a panic, a cancellation passes through.
async::Awaitable<bool> reported_step(std::size_t index, Label label, async::Awaitable<StepOutcome> step,
                                     async::mpsc::Sender<FanOutReport> reports,
                                     std::shared_ptr<FanOutStop> stop,
                                     std::optional<std::uint64_t> early_return_at) {
  // A throw comes back as an entry holding an error, so a broken step still reports a failed
  // result. A cancellation leaves this coroutine here, before the report, and its slot has to be
  // filled after the join.
  auto entry = co_await ordered_parallel::detail::guarded_branch<StepOutcome>(index, std::move(step));
  TaskResult result = entry.ok() ? std::move(entry.value()) : failed_result(label, entry.error().to_string());
  // Read before the result is moved into the report. fetch_add returns the count before the
  // addition, hence the + 1 below: with an early return at 2, the second success reads 1, and 1 +
  // 1 reaches the limit.
  const bool success = result.success;
  // Counted before the report, so the runner, which starts the next task
  // only after this one has ended, sees it.
  if (success && early_return_at && stop->successes.fetch_add(1) + 1 >= *early_return_at)
    stop->stopped = true;
  (void)reports.try_send(FanOutReport{index, std::move(result)});
  co_return success;
}

// Ends a branch at once without a report, so its slot stays empty and receives the closing
// message.
async::Awaitable<bool> not_started() { co_return false; }

}  // namespace

async::Awaitable<StepOutcome> ScopedTaskExecutor::execute_step(AgentStepSpec spec,
                                                               std::optional<StepEventSender> events) {
  return execute_step_with_parent_cancellation(inner_, std::move(spec), std::move(events), cancel_);
}

std::shared_ptr<orchestration::AgentExecutor> task_agent_executor(
    std::shared_ptr<const TaskExecutor> executor) {
  // Taken before the next line moves `executor` away.
  auto cancel = executor->parent_cancellation();
  return std::make_shared<ScopedTaskExecutor>(std::move(executor), std::move(cancel));
}

// Turns whatever goes wrong, in the wait for a permit or in the child, into a failed outcome that
// carries the task's id and agent. Cancellation exceptions are the exception: they are rethrown so
// that the branch unwinds.
async::Awaitable<StepOutcome> execute_step_with_parent_cancellation(
    std::shared_ptr<const TaskExecutor> executor, AgentStepSpec spec, std::optional<StepEventSender> events,
    std::optional<async::CancellationToken> cancel) {
  const std::string task_id = spec.task_id;
  const std::string agent = spec.agent;
  std::optional<async::Semaphore::Permit> permit;
  std::string refused;
  try {
    // An empty permit means the wait was cancelled; it is not an error, so it gets its own text
    // instead of going through the handler.
    permit = co_await executor->acquire_parallel_permit(cancel);
    if (!permit) refused = std::string(kCancelledWhileQueued);
  } catch (...) {
    auto error = std::current_exception();
    if (ordered_parallel::detail::is_cancellation(error)) throw;
    refused = fmt::format("Parallel provider capacity closed unexpectedly: {}",
                          ordered_parallel::panic_payload_to_string(error));
  }
  if (!permit) co_return StepOutcome::failed(task_id, agent, std::move(refused));

  TaskParams params{spec.agent, spec.description, spec.prompt, false, spec.max_steps, spec.output_schema};
  std::optional<StepOutcome> outcome;
  std::string failure;
  try {
    outcome = co_await executor->execute_with_task_id_scoped(task_id, std::move(params), std::move(events),
                                                             spec.parent_session_id, cancel, true);
  } catch (...) {
    auto error = std::current_exception();
    if (ordered_parallel::detail::is_cancellation(error)) throw;
    failure = fmt::format("Task failed: {}", ordered_parallel::panic_payload_to_string(error));
  }
  // Reached after a failure as well as a success, so the next waiting step can start before this
  // outcome has travelled back.
  permit->release();
  if (!outcome) co_return StepOutcome::failed(task_id, agent, std::move(failure));
  co_return std::move(*outcome);
}

async::Awaitable<ParallelTaskRun> execute_parallel_for_tool(
    std::shared_ptr<const TaskExecutor> executor, std::vector<TaskParams> tasks,
    std::optional<std::string> parent_session_id, std::optional<AgentEventBroadcast> events,
    std::optional<async::CancellationToken> parent_cancel, bool allow_partial_failure,
    std::optional<std::uint64_t> timeout_ms, std::optional<std::uint64_t> min_success_count,
    std::shared_ptr<async::Clock> clock) {
  // Cancelling this token stops the children of this call and leaves the parent's token alone,
  // while a cancelled parent still reaches them.
  const async::CancellationToken call_token =
      parent_cancel ? parent_cancel->child_token() : async::CancellationToken();
  auto scoped = std::make_shared<ScopedTaskExecutor>(executor, call_token);

  std::vector<AgentStepSpec> specs;
  specs.reserve(tasks.size());
  for (auto& t : tasks) {
    specs.push_back(AgentStepSpec{fmt::format("task-{}", ids::uuid_v4()), std::move(t.agent),
                                  std::move(t.description), std::move(t.prompt), t.max_steps,
                                  parent_session_id, std::move(t.output_schema)});
  }
  // A minimum count alone does not stop the batch early: without allow_partial_failure it is only
  // recorded in the run, and with no timeout either the plain path below is taken.
  const bool early_return = allow_partial_failure && min_success_count.has_value();

  ParallelTaskRun run;
  if (!timeout_ms && !early_return) {
    auto outcomes = co_await orchestration::execute_steps_parallel(scoped, std::move(specs), events);
    run.results = std::move(outcomes);
    co_return run;
  }

  run.timeout_ms = timeout_ms;
  run.min_success_count = min_success_count;
  const std::size_t count = specs.size();
  // Clamped to between 1 and the number of tasks. For three tasks, no minimum gives 3, a minimum
  // of 0 gives 1 and one of 5 gives 3.
  std::uint64_t required = min_success_count.value_or(count);
  required = std::min<std::uint64_t>(std::max<std::uint64_t>(required, 1), std::max<std::size_t>(count, 1));
  const std::size_t limit = std::max<std::size_t>(executor->max_parallel_tasks(), 1);

  std::vector<Label> labels;
  labels.reserve(count);
  std::vector<FanOutItem> items;
  items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The label is copied before the next line moves the spec into its item; a task that leaves no
    // result is later named from it.
    labels.emplace_back(specs[i].task_id, specs[i].agent);
    items.push_back(FanOutItem{i, std::move(specs[i])});
  }
  std::vector<std::optional<TaskResult>> slots(count);

  // Every report fits: a branch never waits to send one.
  auto channel = async::mpsc::channel<FanOutReport>(std::max<std::size_t>(count, 1));
  async::mpsc::Receiver<FanOutReport>& reports = channel.second;
  auto stop = std::make_shared<FanOutStop>();
  const std::optional<std::uint64_t> early_return_at =
      early_return ? std::optional<std::uint64_t>(required) : std::nullopt;
  // The branches own the only sender: the reports end once every branch is gone.
  async::JoinHandle<std::vector<ordered_parallel::OrderedParallelResult<bool>>> runner =
      async::spawn(ordered_parallel::run_ordered_parallel_with_limit(
          std::move(items), limit,
          [scoped, events, reports_tx = std::move(channel.first), stop,
           early_return_at](FanOutItem item) -> async::Awaitable<bool> {
            // Checked as the runner starts each branch, so tasks still queued when the flag goes
            // up are skipped without asking for a permit.
            if (stop->stopped) return not_started();
            // Copied first, because the spec is moved into the step on the next line.
            Label label{item.spec.task_id, item.spec.agent};
            auto step = scoped->execute_step(std::move(item.spec), events);
            return reported_step(item.index, std::move(label), std::move(step), reports_tx, stop,
                                 early_return_at);
          }));
  // Fixed once before the loop, so it bounds the whole collection and not each wait for a result.
  // A timeout of 0 is raised to 1 ms.
  std::optional<async::Clock::TimePoint> deadline;
  if (timeout_ms)
    deadline = clock->deadline_after(async::saturating_duration(std::max<std::uint64_t>(*timeout_ms, 1)));

  std::size_t completed = 0;
  std::uint64_t successes = 0;
  for (;;) {
    if (completed >= count) break;
    std::optional<FanOutReport> report;
    if (deadline) {
      // Neither the next result nor the deadline has priority.
      auto raced = co_await async::select_random(reports.recv(), clock->sleep_until(*deadline));
      // Index 1 is the sleep. A report that was ready at the same moment may lose the race; it
      // then stays in the channel, is discarded by the final drain, and its task counts as timed
      // out.
      if (raced.index() == 1) {
        run.timed_out = true;
        break;
      }
      report = std::move(std::get<0>(raced));
    } else {
      report = co_await reports.recv();
    }
    // The channel closed before every task had reported, as happens when a cancellation passes a
    // report by. Neither flag is set, so the join below fills the gaps.
    if (!report) break;
    auto& [index, result] = *report;
    // A stray index or a second report for a filled slot must not raise `completed`, or the loop
    // would end with a task still outstanding.
    if (index >= count || slots[index]) continue;
    const bool ok = result.success;
    slots[index] = std::move(result);
    ++completed;
    // Failures fill slots but do not count towards the minimum. When the last task brings the
    // deciding success, the run is still marked as returned early.
    if (ok && early_return && ++successes >= required) {
      run.returned_early = true;
      break;
    }
  }

  std::string message(kMissingResult);
  if (run.timed_out || run.returned_early) {
    // Stop: no further task starts, and every child and every step still
    // waiting for a permit sees the cancellation; whatever they return now
    // is dropped.
    stop->stopped = true;
    // The flag goes up before the token is cancelled, so a branch that ends through the
    // cancellation cannot make room for a new task.
    call_token.cancel();
    auto drained = co_await async::with_timeout(clock, kDrainLimit, runner.finished());
    if (!drained) co_await runner.abort();
    if (run.timed_out) {
      message = fmt::format(
          "Task timed out before parallel_task finished collecting child results after {} ms.", *timeout_ms);
    } else {
      message = fmt::format("Task cancelled after parallel_task collected {} successful child result(s).",
                            successes);
    }
  } else {
    // Every branch has reported, or its task ended without a value (a
    // cancellation passes the report by): that one carries the join's text.
    for (auto& entry : co_await runner.join()) {
      // Skips branches that ended normally and slots already filled by a report, so a collected
      // result is not overwritten.
      if (entry.ok() || entry.index >= count || slots[entry.index]) continue;
      const auto& error = entry.error();
      slots[entry.index] = failed_result(
          labels[entry.index], error.kind() == ordered_parallel::OrderedParallelError::Kind::JoinFailed
                                   ? error.text()
                                   : error.to_string());
    }
  }
  // Aborted branches have wound down once the last of them drops its sender.
  while (co_await reports.recv()) {
  }
  run.results.reserve(count);
  // Every task gets an entry. If the second of three succeeds first and one success is enough, the
  // others, still unfinished, get the message and the order is message, result, message.
  for (std::size_t i = 0; i < count; ++i) {
    run.results.push_back(slots[i] ? std::move(*slots[i]) : failed_result(labels[i], message));
  }
  co_return run;
}

// Matches fixed phrases anywhere in the lowercased text, and a permanent phrase outweighs a
// transient one: "Status 429: quota exhausted" contains both and yields false, while "Status 503"
// yields true.
bool is_transient_parallel_failure(std::string_view text) {
  static constexpr std::array<std::string_view, 11> kPermanent = {"cancelled",
                                                                  "canceled",
                                                                  "permission denied",
                                                                  "not permitted",
                                                                  "unknown agent",
                                                                  "invalid api key",
                                                                  "unauthorized",
                                                                  "forbidden",
                                                                  "quota exhausted",
                                                                  "context length",
                                                                  "structured output failed"};
  static constexpr std::array<std::string_view, 22> kTransient = {
      "rate limit",          "too many requests", "overloaded",      "server busy", "temporarily unavailable",
      "service unavailable", "bad gateway",       "gateway timeout", "status 408",  "status: 408",
      "status 429",          "status: 429",       "status 500",      "status: 500", "status 502",
      "status: 502",         "status 503",        "status: 503",     "status 504",  "status: 504",
      "status 529",          "status: 529"};
  const std::string lowered = text::ascii_lowercase(text);
  const auto contains = [&](std::string_view marker) { return lowered.find(marker) != std::string::npos; };
  if (std::any_of(kPermanent.begin(), kPermanent.end(), contains)) return false;
  if (retry::is_transient_error(lowered)) return true;
  return std::any_of(kTransient.begin(), kTransient.end(), contains);
}

bool is_parallel_retry_safe(const TaskExecutor& executor, const TaskParams& task) {
  const auto definition = executor.registry()->get(task.agent);
  // Nothing is known about what an unregistered agent may change, so it is not replayed.
  if (!definition) return false;
  if (definition->tool_free) return true;
  // Beyond the built-in writers, every child also gets `program` and the
  // session's MCP tools, which may change things too. A rule that admits any
  // call of one ("Bash(git:*)", "edit(docs/*)", a server) makes a replay unsafe.
  static constexpr std::array<std::string_view, 7> kMutating = {"write", "edit", "patch",  "batch",
                                                                "bash",  "git",  "program"};
  const permissions::PermissionPolicy& policy = definition->permissions;
  // One admitted name is enough to refuse: an agent allowed to read files and to call only some
  // bash commands is still not replayed.
  return std::none_of(kMutating.begin(), kMutating.end(),
                      [&](std::string_view tool) { return policy.may_admit(tool); }) &&
         !policy.may_admit_tools_starting_with("mcp__");
}

}  // namespace nyx::tools::task
