#pragma once

#include <cstddef>
#include <optional>

#include "async/task.hpp"
#include "core/orchestration/agent_step_spec.hpp"
#include "core/orchestration/step_event_sender.hpp"
#include "core/records/step_outcome.hpp"

namespace nyx::orchestration {

// Runs workflow steps. Shared by handle and called from several tasks at
// once, so implementations are safe for concurrent use.
class AgentExecutor {
 public:
  virtual ~AgentExecutor() = default;

  // Runs one step, forwarding its child run's events on `events` when given.
  // Never fails: a refused, cancelled or failed step is an outcome with
  // `success` false.
  virtual async::Awaitable<StepOutcome> execute_step(AgentStepSpec spec,
                                                     std::optional<StepEventSender> events) = 0;
  // How many steps it wants to run at once; callers read 0 as 1.
  virtual std::size_t concurrency_hint() const = 0;
};

}  // namespace nyx::orchestration
