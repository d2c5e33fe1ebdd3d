#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/agent/parallel_step_result.hpp"
#include "core/events/agent_event_sender.hpp"
#include "core/llm/message.hpp"
#include "core/llm/usage.hpp"
#include "core/planning/execution_plan.hpp"

namespace nyx::agent {

struct AgentLoop;

// A ready step of a pass with its 1-based number in the plan.
struct PlanWaveItem {
  planning::Task step;
  std::uint32_t step_number = 0;
};

// The working state of one plan execution. Owned by that call; only its own
// task changes it (wave branches get copies of what they need).
struct PlanRun {
  std::shared_ptr<const AgentLoop> loop;
  planning::ExecutionPlan plan;            // only step statuses change
  std::vector<llm::Message> conversation;  // what later steps see
  std::optional<std::string> session_id;   // as the run has it
  std::optional<events::AgentEventSender> event_tx;
  async::CancellationToken cancel;
  std::uint64_t total_steps = 0;
  llm::TokenUsage usage;  // summed over in-loop step runs
  std::size_t tool_calls = 0;
  std::vector<ParallelStepResult> wave_results;  // of the current wave

  // Sends when the run has a channel; a reader gone is ignored.
  static async::Awaitable<void> send(std::shared_ptr<PlanRun> run, events::AgentEvent event);
  // task_updated with the whole step list as it stands.
  static async::Awaitable<void> send_task_updated(std::shared_ptr<PlanRun> run);
  // step_end with the status.
  static async::Awaitable<void> send_step_end(std::shared_ptr<PlanRun> run, std::string step_id,
                                              planning::TaskStatus status, std::uint32_t step_number);
};

}  // namespace nyx::agent
