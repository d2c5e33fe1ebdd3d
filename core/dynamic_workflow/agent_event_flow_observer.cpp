/*
 * Turns the events of a workflow run into task list updates and step events for a host. Each
 * handled step event looks up its task by step id in a shared list, changes it, sends the whole
 * list, and then sends a planning or step event if the kind calls for one. The list is changed and
 * reported under one lock, so listeners see the updates in the order they were applied. A failed
 * or cancelled run settles the tasks still open, and event kinds that do not concern the list are
 * ignored.
 */
#include "core/dynamic_workflow/agent_event_flow_observer.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/dynamic_workflow/dynamic_workflow_runtime.hpp"
#include "core/planning/execution_plan.hpp"

namespace nyx::dynamic_workflow {
namespace {

using planning::Task;
using planning::TaskStatus;

// The position of the step's task from 1, and the list's length; without a
// task both are the length, or 1 for an empty list.
struct StepPosition {
  std::uint64_t number = 0;
  std::uint64_t total = 0;
  const Task* task = nullptr;
};

// In a list of a and b, step b gives 2 of 2 and an unknown step also gives 2 of 2. Only the task
// pointer tells them apart. It points into the vector and is valid until the vector changes.
StepPosition position_of(const std::vector<Task>& tasks, std::string_view step_id) {
  const auto it = std::find_if(tasks.begin(), tasks.end(), [&](const Task& t) { return t.id == step_id; });
  if (it == tasks.end()) {
    const std::uint64_t n = tasks.empty() ? 1 : tasks.size();
    return {n, n, nullptr};
  }
  return {static_cast<std::uint64_t>(it - tasks.begin()) + 1, tasks.size(), &*it};
}

// The returned pointer is into the vector, so it must not be kept across a push_back.
Task* find_task(std::vector<Task>& tasks, std::string_view step_id) {
  const auto it = std::find_if(tasks.begin(), tasks.end(), [&](const Task& t) { return t.id == step_id; });
  return it == tasks.end() ? nullptr : &*it;
}

// Tasks that have already completed, failed or been cancelled keep their outcome, so a run that
// fails late does not rewrite the steps that succeeded.
void settle_open_tasks(std::vector<Task>& tasks, TaskStatus to) {
  for (auto& task : tasks) {
    if (task.status == TaskStatus::Pending || task.status == TaskStatus::InProgress) task.status = to;
  }
}

// Expects an object, which step_title has checked before calling. A missing member and one that is
// not a string give the same empty result.
std::optional<std::string> member_text(const json::Value& input, const char* key) {
  const auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string step_title(std::string_view step_id, std::string_view step_name, const json::Value& input) {
  if (input.is_object()) {
    // The name must match exactly. A missing, empty or non-array "tasks" falls through to the text
    // members below, so no title speaks of zero tasks.
    if (step_name == kParallelTaskStep) {
      const auto tasks = input.find("tasks");
      if (tasks != input.end() && tasks->is_array() && !tasks->empty()) {
        return fmt::format("Fan out {} parallel subagent task(s)", tasks->size());
      }
    }
    // A "description" that is not text hides the title.
    if (input.contains("description")) {
      if (auto text = member_text(input, "description")) return *text;
    } else if (auto text = member_text(input, "title")) {
      return *text;
    }
  }
  // Step "s1" named "fetch" becomes "fetch: s1", while a step whose id and name are both "fetch"
  // stays "fetch".
  if (step_id == step_name) return std::string(step_id);
  return fmt::format("{}: {}", step_name, step_id);
}

AgentEventFlowObserver::AgentEventFlowObserver(std::string session_id,
                                               async::broadcast::Sender<events::AgentEvent> sender)
    : session_id_(std::move(session_id)), sender_(std::move(sender)) {}

void AgentEventFlowObserver::emit(events::AgentEvent event) const { sender_.send(std::move(event)); }

void AgentEventFlowObserver::emit_task_update(const std::vector<Task>& tasks) const {
  emit(events::TaskUpdated{session_id_, tasks});
}

async::Awaitable<void> AgentEventFlowObserver::observe(flow::FlowEventEnvelope envelope) {
  using E = flow::FlowEvent;
  const auto& event = envelope.event;
  // Answered before the lock is taken, as it neither reads nor changes the list.
  if (event.get_if<E::RunStarted>()) {
    emit(events::PlanningStart{"dynamic_workflow"});
    co_return;
  }
  // A kind handled in the chain below must be named here too, or it returns before it gets there.
  // RunCreated and RunCompleted are among those that stop here without waiting for the lock.
  const bool changes_list = event.get_if<E::RunFailed>() || event.get_if<E::RunCancelled>() ||
                            event.get_if<E::StepCreated>() || event.get_if<E::StepStarted>() ||
                            event.get_if<E::StepCompleted>() || event.get_if<E::StepRetrying>() ||
                            event.get_if<E::StepFailed>();
  if (!changes_list) co_return;

  // The guard lives until the coroutine ends, and the reference to the shared list may be used
  // only while it does.
  auto guard = co_await mu_.lock();
  auto& tasks = progress_.tasks;
  if (event.get_if<E::RunFailed>()) {
    settle_open_tasks(tasks, TaskStatus::Failed);
    emit_task_update(tasks);
  } else if (event.get_if<E::RunCancelled>()) {
    settle_open_tasks(tasks, TaskStatus::Cancelled);
    emit_task_update(tasks);
  } else if (const auto* created = event.get_if<E::StepCreated>()) {
    auto title = step_title(created->step_id, created->step_name, created->input);
    // A step created again keeps its place, and with it its number, but takes the new title and
    // tool and goes back to pending. Appending it instead would leave two tasks with one id, and
    // lookups would find just the first.
    if (Task* task = find_task(tasks, created->step_id)) {
      task->content = std::move(title);
      task->tool = created->step_name;
      task->status = TaskStatus::Pending;
    } else {
      tasks.push_back(Task::create(created->step_id, std::move(title)).with_tool(created->step_name));
    }
    emit_task_update(tasks);
    auto plan = planning::ExecutionPlan::create("dynamic workflow", planning::Complexity::Medium);
    // The plan carries the whole list so far, so a run that creates two steps sends two plans, the
    // second with both steps.
    plan.steps = tasks;
    plan.estimated_steps = tasks.size();
    emit(events::PlanningEnd{std::move(plan), tasks.size()});
  } else if (const auto* started = event.get_if<E::StepStarted>()) {
    // The old status is not checked in this or the other step branches, so a step that failed can
    // be started again and shows as in progress.
    if (Task* task = find_task(tasks, started->step_id)) task->status = TaskStatus::InProgress;
    emit_task_update(tasks);
    const auto at = position_of(tasks, started->step_id);
    // A step that was not created has no title, so its id serves as the description.
    emit(events::StepStart{started->step_id, at.task ? at.task->content : started->step_id, at.number,
                           at.total});
  } else if (const auto* completed = event.get_if<E::StepCompleted>()) {
    if (Task* task = find_task(tasks, completed->step_id)) task->status = TaskStatus::Completed;
    emit_task_update(tasks);
    const auto at = position_of(tasks, completed->step_id);
    emit(events::StepEnd{completed->step_id, TaskStatus::Completed, at.number, at.total});
  } else if (const auto* retrying = event.get_if<E::StepRetrying>()) {
    // A retry changes the list but sends no step event; the host sees a new step start when
    // StepStarted arrives.
    if (Task* task = find_task(tasks, retrying->step_id)) task->status = TaskStatus::InProgress;
    emit_task_update(tasks);
  } else if (const auto* failed = event.get_if<E::StepFailed>()) {
    if (Task* task = find_task(tasks, failed->step_id)) task->status = TaskStatus::Failed;
    emit_task_update(tasks);
    const auto at = position_of(tasks, failed->step_id);
    emit(events::StepEnd{failed->step_id, TaskStatus::Failed, at.number, at.total});
  }
}

}  // namespace nyx::dynamic_workflow
