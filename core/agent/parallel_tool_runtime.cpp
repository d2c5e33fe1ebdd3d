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
#include "core/agent/run_event_send.hpp"
#include "core/agent/tool_completion_runtime.hpp"
#include "core/agent/tool_result_message.hpp"
#include "core/ordered_parallel/run_ordered_parallel.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/tools/tool_invocation.hpp"
#include "core/tools/tool_invoker.hpp"
#include "core/workspace/local_paths.hpp"
#include "core/workspace/relative_path.hpp"

namespace nyx::agent {

namespace {

constexpr std::string_view kParallelToolLogTarget = "nyx_code_core::agent::parallel_tool_runtime";

// One branch of the batch; owns the invoker it calls.
async::Awaitable<tools::ToolResult> invoke_batch_call(std::shared_ptr<tools::ToolInvoker> invoker,
                                                      llm::ToolCall call, tools::ToolContext context) {
  tools::ToolInvocation invocation{.id = std::move(call.id),
                                   .tool_name = std::move(call.name),
                                   .recent_tool_signatures = {},
                                   .arguments = std::move(call.arguments),
                                   .origin = {tools::ToolInvocationOrigin::Agent{}}};
  auto invoke = invoker->invoke(std::move(invocation), std::move(context));
  co_return co_await std::move(invoke);
}

constexpr std::array<std::string_view, 5> kParallelSafeWrites = {
    "edit_file", "write_file", "create_file", "append_to_file", "replace_in_file",
};

// The file a call names, resolved lexically; nothing when it cannot be.
std::optional<std::string> normalized_write_path(std::string_view path) {
  try {
    if (path.starts_with('/'))
      return workspace::normalize_absolute_path_lexical(std::string(path)).generic_string();
    return workspace::normalize_relative_path(path).generic_string();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

bool is_parallel_safe_write(std::string_view tool_name) {
  return std::find(kParallelSafeWrites.begin(), kParallelSafeWrites.end(), tool_name) !=
         kParallelSafeWrites.end();
}

bool can_run_parallel_write_batch(std::span<const llm::ToolCall> calls) {
  if (calls.size() < 2) return false;
  std::set<std::string> files;
  std::optional<bool> absolute;
  for (const auto& call : calls) {
    if (!is_parallel_safe_write(call.name)) return false;
    if (!call.arguments.is_object()) return false;
    const auto member = call.arguments.find("path");
    if (member == call.arguments.end() || !member->is_string()) return false;
    const auto& path = member->get_ref<const std::string&>();
    const bool is_absolute = path.starts_with('/');
    if (absolute && *absolute != is_absolute) return false;
    absolute = is_absolute;
    auto file = normalized_write_path(path);
    if (!file || !files.insert(std::move(*file)).second) return false;
  }
  return true;
}

async::Awaitable<void> execute_parallel_write_batch(std::shared_ptr<const AgentLoop> loop,
                                                    std::vector<llm::ToolCall> calls,
                                                    std::shared_ptr<ExecutionLoopState> state,
                                                    std::optional<AgentEventSender> event_tx,
                                                    std::optional<std::string> session_id,
                                                    async::CancellationToken cancel_token) {
  NYX_LOG(
      Info, kParallelToolLogTarget,
      fmt::format("Parallel write batch: executing {} independent file writes concurrently", calls.size()),
      {"count", calls.size()});
  std::shared_ptr<tools::ToolInvoker> invoker = loop->scoped_tool_invoker(session_id, event_tx);
  tools::ToolContext base = loop->tool_context    ? *loop->tool_context
                            : loop->tool_executor ? loop->tool_executor->registry()->context()
                                                  : tools::ToolContext{};
  const tools::ToolContext context =
      std::move(base).with_cancellation(cancel_token).with_tool_invoker(invoker);

  std::vector<llm::ToolCall> branches = calls;
  auto run = ordered_parallel::run_ordered_parallel_with_limit(
      std::move(branches), std::max<std::size_t>(loop->config.max_parallel_tasks, 1),
      [invoker, context](llm::ToolCall call) {
        return invoke_batch_call(invoker, std::move(call), context);
      });
  auto outcomes = co_await std::move(run);
  auto apply = apply_parallel_write_results(std::move(calls), std::move(outcomes), std::move(state),
                                            std::move(event_tx), std::move(cancel_token));
  co_await std::move(apply);
}

async::Awaitable<void> apply_parallel_write_results(std::vector<llm::ToolCall> calls,
                                                    std::vector<ParallelWriteOutcome> outcomes,
                                                    std::shared_ptr<ExecutionLoopState> state,
                                                    std::optional<AgentEventSender> event_tx,
                                                    async::CancellationToken cancel_token) {
  const std::size_t pairs = std::min(calls.size(), outcomes.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    const llm::ToolCall& call = calls[i];
    auto& outcome = outcomes[i];
    state->tool_calls_count += 1;
    NormalizedToolResult result =
        outcome.ok() ? NormalizedToolResult::from_tool_result(std::get<0>(std::move(outcome.result)))
                     : NormalizedToolResult::from_execution(ToolExecutionError{
                           "parallel tool execution failed: " + outcome.error().to_string()});
    collect_verification_report(state->verification_reports, result.metadata);
    auto end = send_run_event(event_tx, tool_end_event(call, result), cancel_token);
    co_await std::move(end);
    push_tool_result_message(*state, call.id, std::move(result.output), result.is_error,
                             std::move(result.images));
  }
}

}  // namespace nyx::agent
