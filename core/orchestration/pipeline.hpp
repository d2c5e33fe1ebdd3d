#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "async/task.hpp"
#include "base/json/value.hpp"
#include "core/orchestration/agent_executor.hpp"
#include "core/orchestration/step_event_sender.hpp"

namespace nyx::orchestration {

// Decides an item's next step from the outcome of its previous one (nothing
// before the first stage); nothing means the item is done. Called from
// several tasks at once. Asynchronous, so a stage that waits for a host's
// answer suspends instead of holding a runtime worker.
using PipelineStage = std::function<async::Awaitable<std::optional<AgentStepSpec>>(
    std::optional<StepOutcome> previous, json::Value item)>;
using PipelineStages = std::shared_ptr<const std::vector<std::shared_ptr<const PipelineStage>>>;

// Runs every item through the stages: items in parallel, at most
// max(concurrency_hint, 1) at a time; the stages of one item in order, each
// after the previous step has ended. An item's chain stops at a stage that
// decides nothing or at a failed step. Gives, per item in item order, the
// outcome of its last step, or nothing when no step ran or its branch threw.
// Never fails.
async::Awaitable<std::vector<std::optional<StepOutcome>>> execute_pipeline(
    std::shared_ptr<AgentExecutor> executor, std::vector<json::Value> items, PipelineStages stages,
    std::optional<StepEventSender> events);

}  // namespace nyx::orchestration
