/*
 * Runs a workflow's steps in parallel while keeping a checkpoint from which a later run can
 * resume. The stored outcomes are loaded first, steps found there are left out, and the rest run
 * as branches that share one locked map of outcomes and save it after a success. The branch
 * results are then merged with the loaded ones in step order. The checkpoint is deleted when the
 * merged list holds no failure. Store errors turn into warnings at each of the three store calls.
 */
#include "core/orchestration/execute_steps_parallel_resumable.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <string_view>
#include <utility>

#include "async/mutex.hpp"
#include "base/log.hpp"
#include "base/time/clock.hpp"
#include "core/host_env/host_env.hpp"
#include "core/ordered_parallel/panic_payload.hpp"
#include "core/ordered_parallel/run_ordered_parallel.hpp"

namespace nyx::orchestration {
namespace {

constexpr std::string_view kTarget = "nyx_code_core::orchestration::checkpoint";

using OutcomeMap = std::map<std::string, StepOutcome>;

// The outcomes recorded so far; every save is built from them under the lock,
// so saves never overlap and each holds everything recorded before it.
struct RecordedOutcomes {
  // Held across the awaited save. Released earlier, a smaller snapshot could reach the store after
  // a larger one and drop a recorded step.
  async::Mutex lock;
  OutcomeMap outcomes;
};

// Works only inside a catch block, where std::current_exception is set; callers keep the text and
// log after the handler.
std::string current_error_text() {
  return ordered_parallel::panic_payload_to_string(std::current_exception());
}

async::Awaitable<StepOutcome> run_and_record(std::shared_ptr<AgentExecutor> executor,
                                             std::shared_ptr<store::SessionStore> store,
                                             std::shared_ptr<RecordedOutcomes> recorded,
                                             std::string workflow_id, AgentStepSpec step,
                                             std::optional<StepEventSender> events) {
  StepOutcome outcome = co_await executor->execute_step(std::move(step), std::move(events));
  // A failed step stays out of the checkpoint, so the next run tries it again. A step that throws
  // leaves at the await above and is not recorded either.
  if (!outcome.success) co_return outcome;
  auto guard = co_await recorded->lock.lock();
  // The key is the task id the executor reported. A later run looks steps up by their own task id,
  // so the two must agree for a step to be skipped.
  recorded->outcomes.insert_or_assign(outcome.task_id, outcome);
  WorkflowCheckpoint checkpoint;
  checkpoint.workflow_id = workflow_id;
  checkpoint.checkpoint_ms = host_env::unix_millis(time::now());
  checkpoint.steps.reserve(recorded->outcomes.size());
  for (const auto& [task_id, recorded_outcome] : recorded->outcomes) {
    checkpoint.steps.push_back({task_id, recorded_outcome});
  }
  std::optional<std::string> failure;
  try {
    co_await store->save_workflow_checkpoint(workflow_id, std::move(checkpoint));
  } catch (...) {
    failure = current_error_text();
  }
  if (failure) {
    NYX_LOG(Warn, kTarget, "workflow checkpoint save failed; run continues", {"workflow_id", workflow_id},
            {"error", *failure});
  }
  co_return outcome;
}

// An absent checkpoint and an unreadable one both give an empty map, which makes every step
// pending; the unreadable one is also logged.
async::Awaitable<OutcomeMap> load_completed(store::SessionStore& store, const std::string& workflow_id) {
  std::optional<std::string> failure;
  try {
    auto checkpoint = co_await store.load_workflow_checkpoint(workflow_id);
    co_return checkpoint ? checkpoint->completed() : OutcomeMap{};
  } catch (...) {
    failure = current_error_text();
  }
  NYX_LOG(Warn, kTarget, "workflow checkpoint unreadable; re-running the workflow from scratch",
          {"workflow_id", workflow_id}, {"error", *failure});
  co_return OutcomeMap{};
}

}  // namespace

async::Awaitable<std::vector<StepOutcome>> execute_steps_parallel_resumable(
    std::shared_ptr<AgentExecutor> executor, std::vector<AgentStepSpec> steps, std::string workflow_id,
    std::shared_ptr<store::SessionStore> store, std::optional<StepEventSender> events) {
  const OutcomeMap completed = co_await load_completed(*store, workflow_id);

  std::vector<AgentStepSpec> pending;
  std::vector<std::pair<std::string, std::string>> step_ids;
  // Both lists grow together, because a branch's index counts pending steps and not the caller's.
  // With a, b, c and a already recorded, index 0 is b.
  for (const auto& step : steps) {
    // The task id alone decides: a recorded step is skipped even if its prompt has changed since.
    if (completed.contains(step.task_id)) continue;
    pending.push_back(step);
    step_ids.emplace_back(step.task_id, step.agent);
  }

  auto recorded = std::make_shared<RecordedOutcomes>();
  // Starts from the loaded outcomes because a save replaces the whole checkpoint. With a and c
  // loaded, b's success writes a, b and c.
  recorded->outcomes = completed;
  const std::size_t limit = std::max<std::size_t>(executor->concurrency_hint(), 1);
  auto running = ordered_parallel::run_ordered_parallel_with_limit(
      std::move(pending), limit, [executor, store, recorded, workflow_id, events](AgentStepSpec step) {
        return run_and_record(executor, store, recorded, workflow_id, std::move(step), events);
      });
  auto results = co_await std::move(running);

  OutcomeMap fresh;
  for (auto& entry : results) {
    if (entry.ok()) {
      // The key is copied first, since the outcome that holds it is moved away in the next call.
      std::string task_id = entry.value().task_id;
      fresh.insert_or_assign(std::move(task_id), std::move(entry.value()));
    } else if (entry.index < step_ids.size()) {
      const auto& [task_id, agent] = step_ids[entry.index];
      fresh.insert_or_assign(task_id, StepOutcome::failed(task_id, agent, entry.error().to_string()));
    }
  }

  std::vector<StepOutcome> outcomes;
  outcomes.reserve(steps.size());
  for (const auto& step : steps) {
    if (auto it = completed.find(step.task_id); it != completed.end()) {
      // Extracting takes the outcome out of the map, so a fresh outcome fills one place in the
      // result.
      outcomes.push_back(it->second);
    } else if (auto node = fresh.extract(step.task_id)) {
      outcomes.push_back(std::move(node.mapped()));
    } else {
      // Reached when nothing is left under this id: an earlier step with the same id took the
      // outcome, or the executor reported a different id.
      outcomes.push_back(StepOutcome::failed(step.task_id, step.agent, "step produced no outcome"));
    }
  }

  // An empty list also passes this test and deletes the checkpoint. After a failure it stays, and
  // the next run resumes from it.
  if (std::ranges::all_of(outcomes, &StepOutcome::success)) {
    std::optional<std::string> failure;
    try {
      co_await store->delete_workflow_checkpoint(workflow_id);
    } catch (...) {
      failure = current_error_text();
    }
    // Left in place, the checkpoint makes the next run of this workflow
    // return these outcomes without running anything.
    if (failure) {
      NYX_LOG(Warn, kTarget, "workflow checkpoint delete failed; the next run will skip every step",
              {"workflow_id", workflow_id}, {"error", *failure});
    }
  }
  co_return outcomes;
}

}  // namespace nyx::orchestration
