/*
 * Turns a builder's settings into a Workflow and passes its steps and budget queries on to the
 * executor and the token budget. The builder methods consume the builder, so they are chained on a
 * temporary and end in build().
 */
#include "core/orchestration/workflow.hpp"

#include "base/ids/uuid.hpp"
#include "core/orchestration/execute_steps_parallel.hpp"

namespace nyx::orchestration {

async::Awaitable<std::vector<StepOutcome>> Workflow::parallel(std::vector<AgentStepSpec> steps) const {
  return execute_steps_parallel(executor, std::move(steps), step_events);
}

std::optional<BudgetSnapshot> Workflow::budget_snapshot() const {
  if (!token_budget) return std::nullopt;
  return token_budget->snapshot();
}

WorkflowBuilder WorkflowBuilder::with_step_events(StepEventSender sender) && {
  step_events = std::move(sender);
  return std::move(*this);
}

Workflow WorkflowBuilder::build() && {
  Workflow workflow;
  // A uuid is made only when no id was set; an empty id that was set is kept.
  workflow.id = workflow_id ? std::move(*workflow_id) : "wf-" + ids::uuid_v4();
  workflow.executor = std::move(executor);
  workflow.step_events = std::move(step_events);
  workflow.token_budget = std::move(token_budget);
  return workflow;
}

}  // namespace nyx::orchestration
