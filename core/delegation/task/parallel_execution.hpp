#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/cancellation_token.hpp"
#include "async/clock.hpp"
#include "async/task.hpp"
#include "core/delegation/task/task_executor.hpp"
#include "core/delegation/task/task_params.hpp"
#include "core/delegation/task/task_result.hpp"
#include "core/orchestration/agent_executor.hpp"

// Delegated tasks side by side: each step a child run holding one permit of
// the executor's provider capacity, a fan-out with bounded width, a total
// time-out and an early return, and the two tests that pick failed branches
// for another attempt.
namespace nyx::tools::task {

// The outcome of one fan-out: one result per task, in task order.
struct ParallelTaskRun {
  std::optional<std::uint64_t> timeout_ms;  // the caller's values on the bounded path, else absent
  std::optional<std::uint64_t> min_success_count;
  std::vector<TaskResult> results;
  bool timed_out = false;
  bool returned_early = false;
};

// The executor as a runner of workflow steps, bound to one cancellation
// token: steps watch it while they wait for a permit and hand it to their
// child run. Without a token a step waits for its permit alone.
class ScopedTaskExecutor final : public orchestration::AgentExecutor {
 public:
  ScopedTaskExecutor(std::shared_ptr<const TaskExecutor> inner,
                     std::optional<async::CancellationToken> cancel)
      : inner_(std::move(inner)), cancel_(std::move(cancel)) {}

  async::Awaitable<orchestration::StepOutcome> execute_step(
      orchestration::AgentStepSpec spec, std::optional<orchestration::StepEventSender> events) override;
  std::size_t concurrency_hint() const override { return inner_->max_parallel_tasks(); }

 private:
  std::shared_ptr<const TaskExecutor> inner_;
  std::optional<async::CancellationToken> cancel_;
};

// The session's executor as workflows get it: its steps watch the
// executor's own parent cancellation.
std::shared_ptr<orchestration::AgentExecutor> task_agent_executor(
    std::shared_ptr<const TaskExecutor> executor);

// One step as a child run under one permit, held until the run returns.
// Never fails: a step cancelled while it waits, or whose run fails, is a
// failed outcome.
async::Awaitable<orchestration::StepOutcome> execute_step_with_parent_cancellation(
    std::shared_ptr<const TaskExecutor> executor, orchestration::AgentStepSpec spec,
    std::optional<orchestration::StepEventSender> events, std::optional<async::CancellationToken> cancel);

// The engine of the parallel_task tool. Each task becomes a step with a
// fresh "task-{uuid}" id; at most max_parallel_tasks run at once. With a
// time-out, or an early return (partial failure allowed and a success
// count given), unfinished children are cancelled, drained for at most
// 500 ms, then aborted, and their results carry the stop's text. Nothing of
// the call outlives it. Never fails.
async::Awaitable<ParallelTaskRun> execute_parallel_for_tool(
    std::shared_ptr<const TaskExecutor> executor, std::vector<TaskParams> tasks,
    std::optional<std::string> parent_session_id, std::optional<AgentEventBroadcast> events,
    std::optional<async::CancellationToken> parent_cancel, bool allow_partial_failure,
    std::optional<std::uint64_t> timeout_ms, std::optional<std::uint64_t> min_success_count,
    std::shared_ptr<async::Clock> clock = async::Clock::real());

// Whether a failure text looks like a passing provider problem; a permanent
// sign (cancelled, denied, unknown agent, bad key, quota, context length,
// structured output) always wins.
bool is_transient_parallel_failure(std::string_view text);

// Whether a failed task may run again: its worker agent is tool-free, or its
// policy admits no call, whatever its arguments, of a tool that can change
// something, including `program` and MCP tools, which every child gets.
bool is_parallel_retry_safe(const TaskExecutor& executor, const TaskParams& task);

}  // namespace nyx::tools::task
