#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/orchestration/agent_executor.hpp"
#include "core/orchestration/step_event_sender.hpp"
#include "core/store/session_store.hpp"

namespace nyx::orchestration {

// Runs the steps as execute_steps_parallel does, keeping the outcomes of the
// successful ones in the store's checkpoint of `workflow_id`, rewritten after
// each success. Steps recorded there by an earlier run are not run again;
// their recorded outcomes come back in their places. When every step has
// succeeded the checkpoint is deleted. Store failures are logged and the run
// goes on; never fails.
async::Awaitable<std::vector<StepOutcome>> execute_steps_parallel_resumable(
    std::shared_ptr<AgentExecutor> executor, std::vector<AgentStepSpec> steps, std::string workflow_id,
    std::shared_ptr<store::SessionStore> store, std::optional<StepEventSender> events);

}  // namespace nyx::orchestration
