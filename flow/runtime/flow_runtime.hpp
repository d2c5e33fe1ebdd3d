#pragma once

#include <string>
#include <vector>

#include "async/task.hpp"
#include "base/json/value.hpp"
#include "flow/model/flow_event.hpp"
#include "flow/model/runtime_command.hpp"
#include "flow/model/workflow_spec.hpp"

namespace nyx::flow {

// One replay of the workflow code over a run's whole log.
struct WorkflowInvocation {
  std::string run_id;
  WorkflowSpec spec;                       // as the run recorded it
  std::vector<FlowEventEnvelope> history;  // in sequence order, as just read
  json::Value input;                       // the run's input as recorded
};

// One attempt of one step. No attempt number: the history tells it.
struct StepInvocation {
  std::string run_id;
  std::string step_id;
  std::string step_name;
  std::vector<FlowEventEnvelope> history;  // read just before the attempt, its step_started included
  json::Value input;
};

// The workflow code the engine drives. Shared between threads. Every failure
// is a FlowError; a run_step failure of any kind is a failed attempt.
class FlowRuntime {
 public:
  virtual ~FlowRuntime() = default;
  // What the workflow wants next.
  virtual async::Awaitable<RuntimeCommand> run_workflow(WorkflowInvocation invocation) = 0;
  // The step's output.
  virtual async::Awaitable<json::Value> run_step(StepInvocation invocation) = 0;
};

}  // namespace nyx::flow
