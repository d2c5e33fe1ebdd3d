#include "core/delegation/task/parallel_execution.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "async/select.hpp"
#include "async/semaphore.hpp"
#include "async/task_set.hpp"
#include "async/timeout.hpp"
#include "base/ids/uuid.hpp"
#include "base/log.hpp"
#include "base/text/ascii_case.hpp"
#include "core/orchestration/execute_steps_parallel.hpp"
#include "core/ordered_parallel/run_ordered_parallel.hpp"
#include "core/permissions/permission_policy.hpp"
#include "core/retry/transient.hpp"
#include "core/subagent/agent_registry.hpp"

namespace nyx::tools::task {
namespace {

constexpr std::string_view kLogTarget = "nyx_code_core::tools::task::parallel_execution";
constexpr std::string_view kMissingResult = "Task did not return a result before parallel_task ended.";
constexpr auto kDrainLimit = std::chrono::milliseconds(500);

using orchestration::AgentStepSpec;
using orchestration::StepEventSender;
using orchestration::StepOutcome;
using Branch = ordered_parallel::OrderedParallelResult<StepOutcome>;

TaskResult result_of(StepOutcome o) {
  return TaskResult{
      std::move(o.task_id),    std::move(o.session_id),    std::move(o.agent), std::move(o.output), o.success,
      std::move(o.structured), std::move(o.source_anchors)};
}

StepOutcome outcome_of(TaskResult r) {
  return StepOutcome{
      std::move(r.task_id),    std::move(r.session_id),    std::move(r.agent), std::move(r.output), r.success,
      std::move(r.structured), std::move(r.source_anchors)};
}

TaskResult failed_result(const std::pair<std::string, std::string>& label, std::string text) {
  return result_of(StepOutcome::failed(label.first, label.second, std::move(text)));
}

// One spawned step; a throw while it runs is its panic text, an abort
// passes through so the join sees it.
async::Awaitable<Branch> spawn_parallel_task_step(std::size_t index,
                                                  std::shared_ptr<orchestration::AgentExecutor> executor,
                                                  AgentStepSpec spec, std::optional<StepEventSender> events) {
  auto step = executor->execute_step(std::move(spec), std::move(events));
  co_return co_await ordered_parallel::detail::guarded_branch<StepOutcome>(index, std::move(step));
}

std::string join_error_text(const async::JoinResult<Branch>& joined) {
  return ordered_parallel::detail::join_error_text(joined.error(), joined.aborted());
}

}  // namespace

async::Awaitable<StepOutcome> ScopedTaskExecutor::execute_step(AgentStepSpec spec,
                                                               std::optional<StepEventSender> events) {
  return execute_step_with_parent_cancellation(inner_, std::move(spec), std::move(events), cancel_);
}

std::shared_ptr<orchestration::AgentExecutor> task_agent_executor(
    std::shared_ptr<const TaskExecutor> executor) {
  auto cancel = executor->parent_cancellation();
  return std::make_shared<ScopedTaskExecutor>(std::move(executor), std::move(cancel));
}

async::Awaitable<StepOutcome> execute_step_with_parent_cancellation(
    std::shared_ptr<const TaskExecutor> executor, AgentStepSpec spec, std::optional<StepEventSender> events,
    std::optional<async::CancellationToken> cancel) {
  const std::string task_id = spec.task_id;
  const std::string agent = spec.agent;
  std::optional<async::Semaphore::Permit> permit;
  std::string refused;
  try {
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
    TaskResult result = co_await executor->execute_with_task_id_scoped(
        task_id, std::move(params), std::move(events), spec.parent_session_id, cancel, true);
    outcome = outcome_of(std::move(result));
  } catch (...) {
    auto error = std::current_exception();
    if (ordered_parallel::detail::is_cancellation(error)) throw;
    failure = fmt::format("Task failed: {}", ordered_parallel::panic_payload_to_string(error));
  }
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
  const bool early_return = allow_partial_failure && min_success_count.has_value();

  ParallelTaskRun run;
  if (!timeout_ms && !early_return) {
    auto outcomes = co_await orchestration::execute_steps_parallel(scoped, std::move(specs), events);
    run.results.reserve(outcomes.size());
    for (auto& o : outcomes) run.results.push_back(result_of(std::move(o)));
    co_return run;
  }

  run.timeout_ms = timeout_ms;
  run.min_success_count = min_success_count;
  const std::size_t count = specs.size();
  std::uint64_t required = min_success_count.value_or(count);
  required = std::min<std::uint64_t>(std::max<std::uint64_t>(required, 1), std::max<std::size_t>(count, 1));
  const std::size_t limit = std::max<std::size_t>(executor->max_parallel_tasks(), 1);

  std::vector<std::pair<std::string, std::string>> labels;
  labels.reserve(count);
  for (const auto& s : specs) labels.emplace_back(s.task_id, s.agent);
  std::vector<std::optional<TaskResult>> slots(count);

  async::TaskSet<Branch> running;
  std::unordered_map<std::uint64_t, std::size_t> indices;
  std::size_t in_flight = 0;
  std::size_t next = 0;
  std::size_t completed = 0;
  std::uint64_t successes = 0;
  const auto refill = [&] {
    while (in_flight < limit && next < count) {
      const std::size_t index = next++;
      const auto id = running.spawn(spawn_parallel_task_step(index, scoped, std::move(specs[index]), events));
      indices.emplace(id, index);
      ++in_flight;
    }
  };
  refill();
  std::optional<async::Clock::TimePoint> deadline;
  if (timeout_ms)
    deadline = clock->deadline_after(async::saturating_duration(std::max<std::uint64_t>(*timeout_ms, 1)));

  for (;;) {
    if (completed >= count) break;
    if (early_return && successes >= required) {
      run.returned_early = true;
      break;
    }
    std::optional<std::pair<std::uint64_t, async::JoinResult<Branch>>> joined;
    if (deadline) {
      // Neither the next result nor the deadline has priority.
      auto raced = co_await async::select_random(running.join_next_with_id(), clock->sleep_until(*deadline));
      if (raced.index() == 1) {
        run.timed_out = true;
        break;
      }
      joined = std::move(std::get<0>(raced));
    } else {
      joined = co_await running.join_next_with_id();
    }
    if (!joined) break;
    in_flight = in_flight > 0 ? in_flight - 1 : 0;

    std::optional<std::size_t> tracked = ordered_parallel::take_ordered_index(indices, joined->first);
    std::optional<std::size_t> slot;
    std::optional<TaskResult> result;
    auto& outcome = joined->second;
    if (!outcome.ok()) {
      const std::string text = join_error_text(outcome);
      if (!tracked) {
        NYX_LOG(Error, kLogTarget, "parallel branch join failed without a tracked index", {"error", text});
      } else {
        slot = tracked;
        result = failed_result(
            *tracked < count ? labels[*tracked] : std::pair<std::string, std::string>{"unknown", "unknown"},
            text);
      }
    } else {
      Branch branch = std::move(outcome).get();
      slot = tracked.value_or(branch.index);
      if (branch.ok()) {
        if (tracked && *tracked != branch.index) {
          NYX_LOG(Error, kLogTarget, "parallel branch returned a mismatched task index",
                  {"tracked_index", *tracked}, {"reported_index", branch.index});
        }
        result = result_of(std::move(branch.value()));
      } else {
        const auto label =
            *slot < count ? labels[*slot] : std::pair<std::string, std::string>{"unknown", "unknown"};
        result = failed_result(label, branch.error().to_string());
      }
    }
    if (slot && *slot < count && !slots[*slot]) {
      const bool ok = result->success;
      slots[*slot] = std::move(*result);
      ++completed;
      if (ok) {
        ++successes;
        if (early_return && successes >= required) {
          run.returned_early = true;
          break;
        }
      }
    }
    refill();
  }

  std::string message(kMissingResult);
  if (run.timed_out || run.returned_early || in_flight > 0) {
    // Stop: every child and every step still waiting for a permit sees the
    // cancellation; whatever they return now is dropped.
    call_token.cancel();
    auto drained = co_await async::with_timeout(clock, kDrainLimit, running.join_all());
    if (!drained) co_await running.shutdown();
    if (run.timed_out) {
      message = fmt::format(
          "Task timed out before parallel_task finished collecting child results after {} ms.", *timeout_ms);
    } else if (run.returned_early) {
      message = fmt::format("Task cancelled after parallel_task collected {} successful child result(s).",
                            successes);
    }
  }
  run.results.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    run.results.push_back(slots[i] ? std::move(*slots[i]) : failed_result(labels[i], message));
  }
  co_return run;
}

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
  if (!definition) return false;
  if (definition->tool_free) return true;
  // Beyond the built-in writers, every child also gets `program` and the
  // session's MCP tools, which may change things too. A rule that admits any
  // call of one ("Bash(git:*)", "edit(docs/*)", a server) makes a replay unsafe.
  static constexpr std::array<std::string_view, 7> kMutating = {"write", "edit", "patch",  "batch",
                                                                "bash",  "git",  "program"};
  const permissions::PermissionPolicy& policy = definition->permissions;
  return std::none_of(kMutating.begin(), kMutating.end(),
                      [&](std::string_view tool) { return policy.may_admit(tool); }) &&
         !policy.may_admit_tools_starting_with("mcp__");
}

}  // namespace nyx::tools::task
