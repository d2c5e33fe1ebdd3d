#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/agent/agent_result.hpp"
#include "core/events/agent_event_sender.hpp"
#include "core/llm/message.hpp"
#include "core/planning/execution_plan.hpp"

namespace nyx::agent {

struct AgentLoop;

// Runs the plan in passes of ready steps: a lone step in the loop (or through
// the task tool), several side by side in copies of the loop (or through one
// parallel_task call). Failed and cancelled steps are statuses, not errors;
// a plan that cannot go on ends with a warning. Fails only when already
// cancelled on entry. The result's conversation is what the steps left in it.
async::Awaitable<AgentResult> execute_plan(std::shared_ptr<const AgentLoop> loop,
                                           std::vector<llm::Message> history, planning::ExecutionPlan plan,
                                           std::optional<std::string> session_id,
                                           std::optional<events::AgentEventSender> event_tx,
                                           async::CancellationToken cancel);

// One step of a wave on its own copy of the conversation: the step prompt,
// then the loop. The loop's error is given as its text.
struct GuardedStepOutcome {
  std::optional<AgentResult> result;
  std::string error;
};
async::Awaitable<GuardedStepOutcome> run_plan_step_guarded(std::shared_ptr<const AgentLoop> loop,
                                                           std::vector<llm::Message> history,
                                                           std::optional<events::AgentEventSender> event_tx,
                                                           async::CancellationToken cancel,
                                                           std::string content, std::uint32_t step_number);

// "Execute step {n}: {content}\n".
std::string plan_step_prompt(std::uint32_t step_number, std::string_view content);

}  // namespace nyx::agent
