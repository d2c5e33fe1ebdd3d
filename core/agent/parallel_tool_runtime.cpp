/*
 * Decides whether a turn's file writes can overlap and, if not, runs them side by side. The check
 * accepts or refuses the turn as a whole, comparing resolved paths rather than the text of the
 * arguments. Execution has two halves: the branches run under a limit and touch no loop state,
 * then apply_parallel_write_results walks the calls in their original order and makes the changes
 * to the state. Counts, events and messages therefore keep call order, whichever branch ended
 * first.
 */
#include "core/agent/parallel_tool_runtime.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <array>
#include <exception>
#include <optional>
#include <set>
#include <string>

#include "base/log.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/execution_state.hpp"
#include "core/agent/normalized_tool_result.hpp"
#include "core/agent/tool_completion_runtime.hpp"
#include "core/agent/tool_result_message.hpp"
#include "core/events/run_event_send.hpp"
#include "core/ordered_parallel/run_ordered_parallel.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_invocation.hpp"
#include "core/tools/tool_invoker.hpp"
#include "core/workspace/path_resolver.hpp"

namespace nyx::agent {

namespace {

constexpr std::string_view kParallelToolLogTarget = "nyx_code_core::agent::parallel_tool_runtime";

// One branch of the batch; owns the invoker it calls.
async::Awaitable<tools::ToolResult> invoke_batch_call(std::shared_ptr<tools::ToolInvoker> invoker,
                                                      llm::ToolCall call, tools::ToolContext context) {
  // The members are moved out of this branch's own copy of the call; the batch keeps another for
  // the events and messages.
  tools::ToolInvocation invocation{.id = std::move(call.id),
                                   .tool_name = std::move(call.name),
                                   .recent_tool_signatures = {},
                                   .arguments = std::move(call.arguments),
                                   .origin = {tools::ToolInvocationOrigin::Agent{}}};
  auto invoke = invoker->invoke(std::move(invocation), std::move(context));
  co_return co_await std::move(invoke);
}

// A tool listed here must name the file it writes in a string "path" argument, since that is all
// the overlap check looks at.
constexpr std::array<std::string_view, 5> kParallelSafeWrites = {
    "edit_file", "write_file", "create_file", "append_to_file", "replace_in_file",
};

}  // namespace

bool is_parallel_safe_write(std::string_view tool_name) {
  return std::find(kParallelSafeWrites.begin(), kParallelSafeWrites.end(), tool_name) !=
         kParallelSafeWrites.end();
}

bool can_run_parallel_write_batch(std::span<const llm::ToolCall> calls,
                                  const workspace::WorkspacePathResolver* workspace) {
  if (calls.size() < 2 || !workspace) return false;
  std::set<std::string> files;
  for (const auto& call : calls) {
    if (!is_parallel_safe_write(call.name)) return false;
    if (!call.arguments.is_object()) return false;
    const auto member = call.arguments.find("path");
    if (member == call.arguments.end() || !member->is_string()) return false;
    std::string file;
    try {
      file = workspace->resolve_file(member->get_ref<const std::string&>());
    } catch (const std::exception&) {
      return false;  // what it would touch is unknown
    }
    // insert reports false for a file already in the set. "a.txt" and "./a.txt" resolve to the
    // same string, so the second one sends the whole turn back to sequential running.
    if (!files.insert(std::move(file)).second) return false;
  }
  return true;
}

async::Awaitable<void> execute_parallel_write_batch(std::shared_ptr<const AgentLoop> loop,
                                                    std::vector<llm::ToolCall> calls,
                                                    std::shared_ptr<ExecutionLoopState> state,
                                                    std::optional<events::AgentEventSender> event_tx,
                                                    std::optional<std::string> session_id,
                                                    async::CancellationToken cancel_token) {
  NYX_LOG(
      Info, kParallelToolLogTarget,
      fmt::format("Parallel write batch: executing {} independent file writes concurrently", calls.size()),
      {"count", calls.size()});
  std::shared_ptr<tools::ToolInvoker> invoker = loop->scoped_tool_invoker(session_id, event_tx);
  // The branches share this context, and so the run's cancellation token and the one scoped
  // invoker.
  const tools::ToolContext context =
      loop->base_tool_context().with_cancellation(cancel_token).with_tool_invoker(invoker);

  // The runner uses up its input, while the calls are needed again afterwards to match outcomes by
  // index and to supply the ids.
  std::vector<llm::ToolCall> branches = calls;
  // A configured limit of 0 is raised to 1, so there is room for at least one branch.
  auto run = ordered_parallel::run_ordered_parallel_with_limit(
      std::move(branches), std::max<std::size_t>(loop->config.max_parallel_tasks, 1),
      [invoker, context](llm::ToolCall call) {
        return invoke_batch_call(invoker, std::move(call), context);
      });
  auto outcomes = co_await std::move(run);
  auto apply = apply_parallel_write_results(std::move(calls), std::move(outcomes), std::move(state),
                                            std::move(event_tx));
  co_await std::move(apply);
}

async::Awaitable<void> apply_parallel_write_results(std::vector<llm::ToolCall> calls,
                                                    std::vector<ParallelWriteOutcome> outcomes,
                                                    std::shared_ptr<ExecutionLoopState> state,
                                                    std::optional<events::AgentEventSender> event_tx) {
  // An outcome belongs to the call its index names; one with an index that
  // names no call (a branch the runner could not place) belongs to none.
  std::vector<ParallelWriteOutcome*> by_call(calls.size(), nullptr);
  // The first outcome for an index wins and a later one is ignored. The pointers stay valid
  // because the outcomes vector is not resized below.
  for (auto& outcome : outcomes) {
    if (outcome.index < by_call.size() && !by_call[outcome.index]) by_call[outcome.index] = &outcome;
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    llm::ToolCall& call = calls[i];
    ParallelWriteOutcome* outcome = by_call[i];
    // Failed calls count too, also those left without an outcome.
    state->tool_calls_count += 1;
    // With two calls and a single good outcome of index 1, by_call is {null, outcome}: call 0 gets
    // a failure saying that its branch gave no result, and call 1 gets its own result.
    // from_execution adds the retry hint by searching the whole failure text, the runner's part
    // included.
    NormalizedToolResult result =
        outcome && outcome->ok()
            ? NormalizedToolResult::from_tool_result(std::get<0>(std::move(outcome->result)))
            : NormalizedToolResult::from_execution(
                  ToolExecutionError{"parallel tool execution failed: " +
                                     (outcome ? outcome->error().to_string()
                                              : std::string("the call's branch gave no result"))});
    collect_verification_report(state->verification_reports, result.metadata);
    auto end = events::send_run_event(event_tx, take_tool_end_event(call, result));
    co_await std::move(end);
    // Comes last because it moves the output and images out of the record that the report and the
    // event above are made from.
    push_tool_result_message(*state, call.id, std::move(result.output), result.is_error,
                             std::move(result.images));
  }
}

}  // namespace nyx::agent
