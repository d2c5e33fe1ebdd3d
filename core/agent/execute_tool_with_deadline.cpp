/*
 * Races a spawned tool task against the caller's token and an optional deadline. If the tool wins,
 * its outcome is joined and returned. Otherwise the child token is cancelled, the tool gets a
 * bounded grace, and the task is aborted and detached before a failed result is built from the
 * winner. Executor exceptions are turned into outcomes inside the task, so callers read one type
 * for success and failure.
 */
#include "core/agent/execute_tool_with_deadline.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "async/clock.hpp"
#include "async/select.hpp"
#include "core/tools/execution_race.hpp"

namespace nyx::agent {
namespace {

async::Awaitable<ToolOutcome> run_tool(std::shared_ptr<const tools::ToolExecutor> executor,
                                       std::string tool_name, json::Value arguments,
                                       tools::ToolContext context) {
  std::exception_ptr failure;
  try {
    co_return ToolOutcome(co_await executor->execute_with_context(std::move(tool_name), std::move(arguments),
                                                                  std::move(context)));
  } catch (...) {
    // Everything thrown is caught, so a failing executor ends the task with a normal outcome
    // holding the error.
    failure = std::current_exception();
  }
  co_return ToolOutcome(ToolExecutionError::from_exception(failure));
}

tools::ToolResult timed_out(const std::string& tool_name, std::uint64_t timeout_ms) {
  tools::ToolResult r;
  r.name = tool_name;
  r.output = fmt::format("Tool '{}' timed out after {}ms", tool_name, timeout_ms);
  r.error_kind = events::ToolErrorKind(events::ToolErrorKind::Timeout{tool_name, timeout_ms});
  r.exit_code = 1;
  return r;
}

}  // namespace

tools::ToolResult tool_cancelled_by_caller(const std::string& tool_name) {
  tools::ToolResult r;
  r.name = tool_name;
  r.output = fmt::format("Tool '{}' cancelled by caller", tool_name);
  r.error_kind = events::ToolErrorKind(events::ToolErrorKind::Cancelled{tool_name});
  r.exit_code = 1;
  return r;
}

async::Awaitable<ToolOutcome> execute_tool_with_deadline(std::shared_ptr<const tools::ToolExecutor> executor,
                                                         std::string tool_name, json::Value arguments,
                                                         tools::ToolContext context,
                                                         std::optional<std::uint64_t> timeout_ms,
                                                         std::shared_ptr<async::Clock> clock) {
  // Copied out before the context is moved below, because the race still has to watch the caller's
  // own token.
  async::CancellationToken caller = context.cancellation;
  // With a token that has already fired the tool is never spawned, so it can have no side effects.
  if (caller.is_cancelled()) co_return ToolOutcome(tool_cancelled_by_caller(tool_name));
  async::CancellationToken child = caller.child_token();
  tools::ToolContext run_context = std::move(context);
  run_context.cancellation = child;

  // `tool_name` is copied, not moved, since the failure results below still need it.
  auto task =
      async::spawn(co_await boost::asio::this_coro::executor,
                   run_tool(std::move(executor), tool_name, std::move(arguments), std::move(run_context)));
  // The first to happen decides; the caller's token wins a tie, so a tool
  // that returns because the token fired still counts as cancelled.
  std::optional<tools::ExecutionDeadline> deadline;
  // Saturating keeps a huge time-out from overflowing into a short or negative one. Without a
  // time-out only the tool or the caller can end the race.
  if (timeout_ms) deadline = tools::ExecutionDeadline{clock, async::saturating_duration(*timeout_ms)};
  auto first = tools::first_to_happen(task.finished(), caller, std::move(deadline));
  const tools::ExecutionRaceWinner winner = co_await std::move(first);
  if (winner == tools::ExecutionRaceWinner::Execution) {
    auto joined = task.join_result();
    auto result = co_await std::move(joined);
    // run_tool already converts executor exceptions, so an error here is one of the task itself.
    if (result.ok()) co_return std::move(result).get();
    co_return ToolOutcome(ToolExecutionError::from_exception(result.error()));
  }
  // After a time-out this is the first stop signal the tool receives.
  child.cancel();
  {
    // The tool's answer in the grace is dropped; only its ending matters.
    auto ended = task.finished();
    // The caller's token is not watched here: a cancellation during the grace after a time-out
    // still reports the time-out.
    auto grace = clock->sleep(kToolWindDownGrace);
    auto raced = async::select_biased(std::move(ended), std::move(grace));
    (void)co_await std::move(raced);
  }
  // The abort is requested but not awaited, so a tool that ignores it cannot hold up the caller.
  task.request_abort();
  task.detach();
  // The timer can win only if a deadline was set, so `timeout_ms` has a value here.
  if (winner == tools::ExecutionRaceWinner::Timer) co_return ToolOutcome(timed_out(tool_name, *timeout_ms));
  co_return ToolOutcome(tool_cancelled_by_caller(tool_name));
}

}  // namespace nyx::agent
