/*
 * Carries out one parallel_task call: reads the arguments, fans the tasks out, passes the run
 * through the retry pass and reports the final results twice, as text and as metadata records.
 * Both reports come from one loop over the same list, after the retry, so counts and texts reflect
 * replaced results. Bad arguments throw, an empty or oversized task list gives an error output,
 * and failed children can make an unsuccessful output that still has its full text and metadata. A
 * single start time serves the retry's time budget and the reported duration.
 */
#include "core/delegation/task/parallel_task_tool.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/numeric/saturating.hpp"
#include "base/text/char_boundary.hpp"
#include "core/delegation/task/agent_catalog.hpp"
#include "core/delegation/task/parallel_execution.hpp"
#include "core/delegation/task/parallel_params.hpp"
#include "core/delegation/task/parallel_retry.hpp"
#include "core/delegation/task/result_projection/compact_task_output.hpp"
#include "core/delegation/task/result_projection/format_task_result.hpp"
#include "core/delegation/task/result_projection/source_anchor_budget.hpp"
#include "core/subagent/agent_registry.hpp"
#include "core/tools/tool_context.hpp"

namespace nyx::tools::task {
namespace {

// Limits error_message in a record; output_bytes still tells the full size of the text it was cut
// from.
constexpr std::size_t kErrorMessageBytes = 1024;

// The sentence on retrying once, and only for read-only branches, describes the retry pass; a
// change to its round count or its choice of branches has to be made here as well.
constexpr std::string_view kBaseDescription =
    "Fan out 2 or more INDEPENDENT subtasks as delegated child runs that execute concurrently; results are "
    "returned when all complete. By default any failed child makes the tool fail; evidence-gathering callers "
    "may set allow_partial_failure=true to continue when at least one child succeeds. Transient provider "
    "failures may be retried once only for explicitly read-only branches; successful and potentially "
    "mutating branches are never replayed. Use this only when the work genuinely splits into branches that "
    "can be investigated or implemented separately. Do not use it for trivial, conversational, single-step, "
    "or dependent work. Choose canonical worker names from the live agent catalog.";

// An absent value becomes an explicit null, so the metadata has the same keys for every call that
// reaches it.
json::Value optional_count(const std::optional<std::uint64_t>& n) {
  return n ? json::Value(*n) : json::Value(nullptr);
}

json::Value result_record(const TaskResult& r, bool truncated, std::size_t anchor_count,
                          std::uint8_t attempts) {
  json::Value anchors = json::Value::array();
  for (std::size_t i = 0; i < anchor_count; ++i) {
    anchors.push_back({{"tool", r.source_anchors[i].tool}, {"url_or_path", r.source_anchors[i].url_or_path}});
  }
  return json::Value{
      {"task_id", r.task_id},
      {"session_id", r.session_id},
      {"agent", r.agent},
      {"success", r.success},
      {"error_message",
       r.success ? json::Value(nullptr)
                 : json::Value(std::string(text::truncate_to_bytes(r.output, kErrorMessageBytes)))},
      {"output_excerpt", compact_task_output(r.output).text},
      {"structured", r.structured ? *r.structured : json::Value(nullptr)},
      {"source_anchors", std::move(anchors)},
      {"output_bytes", r.output.size()},
      {"truncated_for_context", truncated},
      {"artifact_id", fmt::format("task-output:{}", r.task_id)},
      {"artifact_uri", fmt::format("nyx://tasks/{}/runs/{}/output", r.session_id, r.task_id)},
      {"retry_attempts", attempts},
  };
}

std::uint64_t elapsed_ms(async::Clock::Duration d) {
  return numeric::non_negative(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

std::string ParallelTaskTool::description() const { return std::string(kBaseDescription); }

json::Value ParallelTaskTool::parameters() const {
  return parallel_task_params_schema_for_agents(executor_->registry()->list_visible());
}

llm::ToolDefinition ParallelTaskTool::definition() const {
  // Read once, so the description and the schema of one definition list the same agents even if
  // the registry changes in between.
  const auto agents = executor_->registry()->list_visible();
  return llm::ToolDefinition{"parallel_task", delegation_tool_description(kBaseDescription, agents),
                             parallel_task_params_schema_for_agents(agents)};
}

boost::asio::awaitable<ToolOutput> ParallelTaskTool::execute(json::Value arguments,
                                                             ToolContext context) const {
  // Owned here: the members are not read after the first suspension.
  const std::shared_ptr<const TaskExecutor> executor = executor_->for_calling_run(context);
  const std::shared_ptr<async::Clock> clock = clock_;
  // Taken before parsing. The main run gets the whole timeout_ms, while the retry pass gets what
  // remains of it counted from here.
  const auto start = clock->now();
  ParallelTaskParams params;
  try {
    params = ParallelTaskParams::from_json(arguments);
  } catch (const std::exception& e) {
    // Wraps the parser's error with context. Since this is a coroutine, the caller sees the
    // exception when it awaits the call.
    throw Error("Invalid parallel task parameters", e);
  }
  const async::CancellationToken token = context.cancellation;
  // The reader accepts a list of any length, so both limits are enforced here, before a child is
  // started.
  if (params.tasks.empty()) co_return ToolOutput::error("No tasks provided");
  if (params.tasks.size() > kMaxParallelTasks) {
    co_return ToolOutput::error(fmt::format("parallel_task accepts at most {} tasks", kMaxParallelTasks));
  }

  // The tasks are passed as a copy, because the retry pass needs them again and the report uses
  // their number.
  ParallelTaskRun main = co_await execute_parallel_for_tool(
      executor, params.tasks, context.session_id, context.agent_event_tx, token, params.allow_partial_failure,
      params.timeout_ms, params.min_success_count, clock);
  // `main` is moved away here; from now on the results are read through `retried`, which lives in
  // this frame as long as the references below.
  RetriedParallelRun retried = co_await retry_transient_parallel_failures(
      executor, params.tasks, std::move(main), context.session_id, context.agent_event_tx, token,
      params.timeout_ms, start, clock);
  const ParallelTaskRun& run = retried.run;
  const ParallelRetryStats& stats = retried.stats;

  const std::size_t result_count = run.results.size();
  // Counted on the merged results, so a recovered branch is a success. Five results with three
  // successes give failed_count 2 and partial_failure true.
  const std::size_t success_count = static_cast<std::size_t>(
      std::count_if(run.results.begin(), run.results.end(), [](const auto& r) { return r.success; }));
  const std::size_t failed_count = result_count - success_count;
  const bool all_success = failed_count == 0;
  const bool partial_failure = failed_count > 0 && success_count > 0;
  // Worked out for the whole list in one call, not task by task; entry i belongs to result i and
  // bounds the anchors in its record.
  const std::vector<std::size_t> anchor_counts = parallel_source_anchor_counts(run.results);

  std::string text = fmt::format("Executed {} tasks in parallel:\n\n", params.tasks.size());
  json::Value records = json::Value::array();
  for (std::size_t i = 0; i < result_count; ++i) {
    const TaskResult& r = run.results[i];
    ProjectedText projected = format_task_result_for_context(r);
    text += fmt::format("--- Task {} ({}) {} ---\n{}\n\n", i + 1, r.agent, r.success ? "[OK]" : "[ERR]",
                        projected.text);
    // retry_attempts has one entry per task while the loop runs over results, so the size is
    // checked instead of assuming the two are equal.
    const std::uint8_t attempts = i < stats.retry_attempts.size() ? stats.retry_attempts[i] : 0;
    records.push_back(result_record(r, projected.truncated, anchor_counts[i], attempts));
  }
  if (stats.recovered_task_count > 0) {
    text +=
        fmt::format("\nRecovered {} transient read-only child failure(s) by retrying only failed branches.\n",
                    stats.recovered_task_count);
  }
  // The note appears only when the caller allowed partial failure; otherwise the same mix of
  // results makes the output unsuccessful below.
  if (params.allow_partial_failure && partial_failure) {
    text += fmt::format("Partial failure tolerated: {} succeeded, {} failed.\n", success_count, failed_count);
  }
  // One stop reason is reported, with the time-out first. The flag may come from the main run or
  // from the re-run.
  if (run.timed_out) {
    text += fmt::format(
        "Parallel task timed out after {} ms; returned completed child results and marked unfinished "
        "children "
        "failed.\n",
        run.timeout_ms.value_or(0));
  } else if (run.returned_early) {
    text += fmt::format(
        "Parallel task returned after reaching min_success_count={}; unfinished children were marked "
        "failed.\n",
        run.min_success_count.value_or(0));
  }

  // timeout_ms and min_success_count show what the caller asked for, whether or not either one
  // took effect. The counts describe the final state, and "results" keeps the order of the text
  // sections.
  json::Value metadata = {
      {"task_count", params.tasks.size()},
      {"result_count", result_count},
      {"success_count", success_count},
      {"failed_count", failed_count},
      {"all_success", all_success},
      {"partial_failure", partial_failure},
      {"allow_partial_failure", params.allow_partial_failure},
      {"timeout_ms", optional_count(params.timeout_ms)},
      {"timed_out", run.timed_out},
      {"min_success_count", optional_count(params.min_success_count)},
      {"returned_early", run.returned_early},
      {"retry_attempt_count", stats.retry_attempt_count},
      {"retried_task_count", stats.retried_task_count},
      {"recovered_task_count", stats.recovered_task_count},
      {"duration_ms", elapsed_ms(clock->now() - start)},
      {"results", std::move(records)},
  };
  // With 3 of 5 children successful the call succeeds only if partial failure is allowed; with 0
  // of 5 it fails either way.
  const bool succeeded = all_success || (params.allow_partial_failure && success_count > 0);
  ToolOutput output = ToolOutput::success_with(std::move(text)).with_metadata(std::move(metadata));
  // Built as a success first and then switched, so the text and metadata stay in place; the error
  // kind carries failed and total, 2 and 5 in that example.
  if (!succeeded) {
    output.success = false;
    output = std::move(output).with_error_kind(events::ToolErrorKind::PartialFailure{
        static_cast<std::uint64_t>(failed_count), static_cast<std::uint64_t>(result_count)});
  }
  co_return output;
}

}  // namespace nyx::tools::task
