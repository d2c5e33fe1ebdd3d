/*
 * Sends a plan run's events through its channel, each sender taking the shared_ptr by value so
 * that its coroutine frame keeps the run alive while suspended.
 */
#include "core/agent/plan_run.hpp"

#include <utility>

#include "core/agent/planning_runtime.hpp"
#include "core/events/run_event_send.hpp"

namespace nyx::agent {

async::Awaitable<void> PlanRun::send(std::shared_ptr<PlanRun> run, events::AgentEvent event) {
  auto sending = send_run_event(run->event_tx, std::move(event));
  co_await std::move(sending);
}

async::Awaitable<void> PlanRun::send_task_updated(std::shared_ptr<PlanRun> run) {
  // A run without a session id reports an empty one. Statuses have to be marked before this, as
  // the plan is read here.
  auto sending = emit_task_updated(run->event_tx, run->session_id.value_or(""), run->plan);
  co_await std::move(sending);
}

async::Awaitable<void> PlanRun::send_step_end(std::shared_ptr<PlanRun> run, std::string step_id,
                                              planning::TaskStatus status, std::uint32_t step_number) {
  const std::uint64_t total = run->total_steps;
  auto sending =
      send(run, events::AgentEvent(events::StepEnd{std::move(step_id), status, step_number, total}));
  co_await std::move(sending);
}

}  // namespace nyx::agent
