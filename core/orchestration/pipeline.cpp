/*
 * Drives items through a chain of stages, with items as the parallel branches and each item's
 * stages run in sequence inside its branch. A stage turns the previous outcome into the next step,
 * the executor runs it, and its outcome feeds the following stage.
 */
#include "core/orchestration/pipeline.hpp"

#include <algorithm>
#include <utility>

#include "core/ordered_parallel/run_ordered_parallel.hpp"

namespace nyx::orchestration {
namespace {

async::Awaitable<std::optional<StepOutcome>> run_pipeline_item(std::shared_ptr<AgentExecutor> executor,
                                                               PipelineStages stages, json::Value item,
                                                               std::optional<StepEventSender> events) {
  std::optional<StepOutcome> previous;
  if (!stages) co_return previous;
  // The by-value `stages` parameter lives in this coroutine's frame and keeps the stage functions
  // alive while their tasks are awaited.
  for (const auto& stage : *stages) {
    auto deciding = (*stage)(previous, item);
    std::optional<AgentStepSpec> spec = co_await std::move(deciding);
    // Stopping here keeps the outcome of the step before, so a stage that declines does not erase
    // earlier work.
    if (!spec) break;
    auto running = executor->execute_step(std::move(*spec), events);
    previous = co_await std::move(running);
    if (!previous->success) break;
  }
  co_return previous;
}

}  // namespace

async::Awaitable<std::vector<std::optional<StepOutcome>>> execute_pipeline(
    std::shared_ptr<AgentExecutor> executor, std::vector<json::Value> items, PipelineStages stages,
    std::optional<StepEventSender> events) {
  const std::size_t limit = std::max<std::size_t>(executor->concurrency_hint(), 1);
  // The limit counts items, and as an item has at most one step running, it bounds the running
  // steps too.
  auto running = ordered_parallel::run_ordered_parallel_with_limit(
      std::move(items), limit, [executor, stages, events](json::Value item) {
        return run_pipeline_item(executor, stages, std::move(item), events);
      });
  auto results = co_await std::move(running);
  std::vector<std::optional<StepOutcome>> entries;
  entries.reserve(results.size());
  // A branch that threw or was aborted leaves its item with nothing.
  for (auto& entry : results) entries.push_back(entry.ok() ? std::move(entry.value()) : std::nullopt);
  co_return entries;
}

}  // namespace nyx::orchestration
