#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "base/json/value.hpp"
#include "core/agent/plan_run.hpp"
#include "core/planning/task.hpp"

namespace nyx::agent {

struct AgentLoop;

// The step's tool hint without surrounding white space; none when unset or blank.
std::optional<std::string> normalized_plan_tool(const planning::Task& step);
// The hint is "task" or "parallel_task" (exact case).
bool should_delegate_plan_step(const planning::Task& step);
// The wave goes out as one parallel_task call: every step asks for it, or
// automatic parallel delegation is set up and no step names another tool.
bool should_delegate_plan_wave(const AgentLoop& loop, const std::vector<PlanWaveItem>& wave);

// {"agent", "description", "prompt"} for one step; the agent is picked by
// keywords of the step's content and success criteria.
json::Value delegated_task_args_with_goal(std::string_view goal, const planning::Task& step,
                                          std::uint32_t step_number, std::uint64_t total_steps);
// {"tasks": [one object per item], "allow_partial_failure": true}.
json::Value parallel_delegated_task_args_with_goal(std::string_view goal,
                                                   const std::vector<PlanWaveItem>& wave,
                                                   std::uint64_t total_steps);

// What a parallel_task result says about one wave step.
struct DelegatedParallelChildResult {
  std::optional<std::string> output;
  std::optional<json::Value> entry;
  bool success = false;
};
// Exactly `count` results, from the metadata's "results" array where it has
// an entry, else `default_success` with nothing else.
std::vector<DelegatedParallelChildResult> delegated_parallel_child_results(
    const std::optional<json::Value>& metadata, std::size_t count, bool default_success);

// The step (already in progress and announced) through the task tool: its
// message in the conversation, its final status with task_updated and step_end.
async::Awaitable<void> run_delegated_plan_step(std::shared_ptr<PlanRun> run, PlanWaveItem item);
// The wave through one parallel_task call: a final status per step, one
// message in the conversation and the wave's step results.
async::Awaitable<void> run_delegated_plan_wave(std::shared_ptr<PlanRun> run, std::vector<PlanWaveItem> wave);

}  // namespace nyx::agent
