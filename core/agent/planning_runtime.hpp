#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/agent/agent_result.hpp"
#include "core/events/agent_event_sender.hpp"
#include "core/llm/message.hpp"
#include "core/planning/agent_goal.hpp"
#include "core/planning/execution_plan.hpp"
#include "core/planning/llm_planner.hpp"

namespace nyx::agent {

struct AgentLoop;

// The planned run: hooks may adjust the request, a goal and a plan come from
// the pre-analysis or from the model (with local fallbacks), the plan is
// executed, the goal checked when goal tracking is on. Sends planning_start,
// goal_extracted, planning_end, goal_achieved and agent_end around the
// plan's own events.
async::Awaitable<AgentResult> execute_with_planning(std::shared_ptr<const AgentLoop> loop,
                                                    std::vector<llm::Message> history, std::string prompt,
                                                    async::CancellationToken cancel,
                                                    std::optional<std::string> session_id,
                                                    std::optional<events::AgentEventSender> event_tx,
                                                    std::optional<planning::PreAnalysis> pre_analysis);

// The planning model steps, each falling back locally unless the failure is a
// control error, which is thrown.
async::Awaitable<planning::AgentGoal> extract_goal_scoped(std::shared_ptr<const AgentLoop> loop,
                                                          std::string request,
                                                          std::optional<std::string> session_id,
                                                          std::optional<events::AgentEventSender> event_tx,
                                                          async::CancellationToken cancel);
async::Awaitable<planning::ExecutionPlan> plan_scoped(std::shared_ptr<const AgentLoop> loop,
                                                      std::string request,
                                                      std::optional<std::string> session_id,
                                                      std::optional<events::AgentEventSender> event_tx,
                                                      async::CancellationToken cancel);
async::Awaitable<planning::AchievementResponse> check_goal_achievement_scoped(
    std::shared_ptr<const AgentLoop> loop, planning::AgentGoal goal, std::string current_state,
    std::optional<std::string> session_id, std::optional<events::AgentEventSender> event_tx,
    async::CancellationToken cancel);

// task_updated with a copy of the plan's steps; nothing without a channel.
async::Awaitable<void> emit_task_updated(std::optional<events::AgentEventSender> event_tx,
                                         std::string session_id, planning::ExecutionPlan plan);

// A failure that must end the run rather than fall back: the run was
// cancelled, or the error is (under any context) a non-retryable model error
// or an exhausted budget.
bool planning_control_error(const std::exception_ptr& error, const async::CancellationToken& cancel);

// The plan with the trimmed request put before its goal, unless the goal
// already holds it.
planning::ExecutionPlan preserve_plan_goal_context(planning::ExecutionPlan plan, std::string_view request);

}  // namespace nyx::agent
