#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "async/broadcast.hpp"
#include "async/mutex.hpp"
#include "async/task.hpp"
#include "base/json/value.hpp"
#include "core/events/agent_event.hpp"
#include "core/planning/task.hpp"
#include "flow/observe/flow_event_observer.hpp"

namespace nyx::dynamic_workflow {

// The task list line of a step: a fan-out count for a parallel_task step
// with tasks, else the input's "description" or (when it has none) its
// "title" text, else the step id, prefixed by the name when they differ.
std::string step_title(std::string_view step_id, std::string_view step_name, const json::Value& input);

// The steps of one run as plan steps, in the order they were first created.
struct WorkflowProgressState {
  std::vector<planning::Task> tasks;
};

// Mirrors one dynamic workflow run into the agent's task and step events, so
// a host showing a task list sees the workflow's steps like a plan's. A send
// without listeners is dropped; nothing here can fail the run.
class AgentEventFlowObserver final : public flow::FlowEventObserver {
 public:
  AgentEventFlowObserver(std::string session_id, async::broadcast::Sender<events::AgentEvent> sender);

  async::Awaitable<void> observe(flow::FlowEventEnvelope envelope) override;

 private:
  void emit_task_update(const std::vector<planning::Task>& tasks) const;
  void emit(events::AgentEvent event) const;

  const std::string session_id_;
  const async::broadcast::Sender<events::AgentEvent> sender_;
  // Held from a change until its events are sent, so concurrent calls apply
  // and report one at a time.
  async::Mutex mu_;
  WorkflowProgressState progress_;
};

}  // namespace nyx::dynamic_workflow
