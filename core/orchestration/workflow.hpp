#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/orchestration/agent_executor.hpp"
#include "core/orchestration/step_event_sender.hpp"
#include "core/orchestration/workflow_budget.hpp"

namespace nyx::orchestration {

// One workflow: its steps run through `executor`, whose child runs spend
// `token_budget` when it has one. Owns its handles.
class Workflow {
 public:
  std::string id;
  std::shared_ptr<AgentExecutor> executor;
  std::optional<StepEventSender> step_events;  // handed to every step
  std::shared_ptr<WorkflowBudget> token_budget;

  // execute_steps_parallel with the workflow's executor and step events.
  async::Awaitable<std::vector<StepOutcome>> parallel(std::vector<AgentStepSpec> steps) const;
  // Absent without a token budget.
  std::optional<BudgetSnapshot> budget_snapshot() const;
};

struct WorkflowBuilder {
  std::optional<std::string> workflow_id;  // absent: "wf-{uuid}"
  std::shared_ptr<AgentExecutor> executor;
  std::optional<StepEventSender> step_events;
  std::shared_ptr<WorkflowBudget> token_budget;

  // Replaces (and so releases) a sender set before.
  WorkflowBuilder with_step_events(StepEventSender sender) &&;
  Workflow build() &&;
};

}  // namespace nyx::orchestration
