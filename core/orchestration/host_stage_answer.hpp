#pragma once

// The waiting half of a pipeline stage answered by the host: the binding
// posts (previous outcome or null, item) to the host's function and hands
// the receiving end of a one-shot channel here. The wait suspends the stage's
// task, so however many items wait at once, no runtime worker is held.

#include <chrono>
#include <memory>
#include <optional>

#include "async/clock.hpp"
#include "async/oneshot.hpp"
#include "async/task.hpp"
#include "base/json/value.hpp"
#include "core/orchestration/agent_step_spec.hpp"

namespace nyx::orchestration {

inline constexpr std::chrono::milliseconds kHostStageTimeout{30000};

// The step an answer names: an object with "taskId" or "task_id", "agent"
// and "prompt" (texts, required), "description" (text) and "maxSteps" or
// "max_steps" (a whole number; any other value leaves it unset), both
// optional. Nothing for anything else.
std::optional<AgentStepSpec> step_spec_from_host_answer(const json::Value& answer);

// The step of the host's answer, or nothing when the host can no longer
// answer (the sender was dropped), does not answer within `timeout`, or
// answers without a usable step.
async::Awaitable<std::optional<AgentStepSpec>> await_host_stage_answer(
    async::oneshot::Receiver<json::Value> answer, std::shared_ptr<async::Clock> clock,
    async::Clock::Duration timeout);

}  // namespace nyx::orchestration
