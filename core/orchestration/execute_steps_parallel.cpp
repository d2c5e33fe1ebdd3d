/*
 * Spreads a list of steps over concurrent branches of an executor and folds the branch results
 * back into one outcome list. The executor's hint sets the limit, the ids of the steps are noted,
 * and the steps then move into the parallel run. A branch that ends in an error carries no
 * outcome, so a failed one is built from the noted ids and the error's text.
 */
#include "core/orchestration/execute_steps_parallel.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "core/ordered_parallel/run_ordered_parallel.hpp"

namespace nyx::orchestration {

async::Awaitable<std::vector<StepOutcome>> execute_steps_parallel(std::shared_ptr<AgentExecutor> executor,
                                                                  std::vector<AgentStepSpec> steps,
                                                                  std::optional<StepEventSender> events) {
  const std::size_t limit = std::max<std::size_t>(executor->concurrency_hint(), 1);
  // Taken before the steps move into their branches: a failed branch is
  // labelled by its position.
  std::vector<std::pair<std::string, std::string>> step_ids;
  step_ids.reserve(steps.size());
  for (const auto& step : steps) step_ids.emplace_back(step.task_id, step.agent);

  auto running = ordered_parallel::run_ordered_parallel_with_limit(
      std::move(steps), limit,
      [executor, events](AgentStepSpec step) { return executor->execute_step(std::move(step), events); });
  auto results = co_await std::move(running);

  std::vector<StepOutcome> outcomes;
  outcomes.reserve(results.size());
  for (auto& entry : results) {
    if (entry.ok()) {
      outcomes.push_back(std::move(entry.value()));
      continue;
    }
    // The index is the branch's position in the list handed over: with steps a, p, c and p
    // throwing, index 1 finds p's task id and agent.
    const bool known = entry.index < step_ids.size();
    outcomes.push_back(StepOutcome::failed(known ? step_ids[entry.index].first : "unknown",
                                           known ? step_ids[entry.index].second : "unknown",
                                           entry.error().to_string()));
  }
  co_return outcomes;
}

}  // namespace nyx::orchestration
