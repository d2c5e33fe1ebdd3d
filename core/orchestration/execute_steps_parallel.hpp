#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "async/task.hpp"
#include "core/orchestration/agent_executor.hpp"
#include "core/orchestration/step_event_sender.hpp"

namespace nyx::orchestration {

// Runs the steps through `executor`, at most max(concurrency_hint, 1) at a
// time, each with its own copy of `events`. Gives one outcome per step, in
// step order: outcome i belongs to step i whatever task id the executor
// reported. A step that throws or whose task is aborted gets
// StepOutcome::failed with "parallel branch panicked: {}" or "parallel
// branch join failed: {}". Never fails.
async::Awaitable<std::vector<StepOutcome>> execute_steps_parallel(std::shared_ptr<AgentExecutor> executor,
                                                                  std::vector<AgentStepSpec> steps,
                                                                  std::optional<StepEventSender> events);

}  // namespace nyx::orchestration
