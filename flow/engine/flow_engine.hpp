#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "base/json/value.hpp"
#include "flow/model/flow_event.hpp"
#include "flow/model/flow_time.hpp"
#include "flow/model/run_snapshot.hpp"
#include "flow/model/workflow_spec.hpp"
#include "flow/observe/flow_event_observer.hpp"
#include "flow/runtime/flow_runtime.hpp"
#include "flow/store/event_store.hpp"

namespace nyx::flow {

class FlowEngineBuilder;

// Runs durable workflow runs. A run has no state outside its log: every pass
// reads the log, projects it, replays the workflow code over it and records
// what the code asks for next, each event by a compare-and-append on the last
// sequence it saw, so two drivers of one run never both write; the loser
// re-reads. Holds no per-run state and no lock; copies share their parts, and
// an operation keeps them alive until it ends.
class FlowEngine {
 public:
  // Passes of one drive, attempts of one start.
  static constexpr std::uint64_t default_replay_limit = 1024;

  // With a no-op observer.
  FlowEngine(std::shared_ptr<FlowEventStore> store, std::shared_ptr<FlowRuntime> runtime);
  // A fresh in-memory store and a no-op observer until replaced.
  static FlowEngineBuilder builder(std::shared_ptr<FlowRuntime> runtime);

  const std::shared_ptr<FlowEventStore>& store() const;
  const std::shared_ptr<FlowRuntime>& runtime() const;
  const std::shared_ptr<FlowEventObserver>& observer() const;
  std::uint64_t replay_limit() const;

  // Creates the run when it has no log, else checks that this start is the
  // recorded one (FlowError::RunConflict); then drives it. Restarts on a lost
  // race, up to the replay limit.
  async::Awaitable<WorkflowRunSnapshot> start_with_id(std::string run_id, WorkflowSpec spec,
                                                      json::Value input);
  // Under a new random run id.
  async::Awaitable<WorkflowRunSnapshot> start(WorkflowSpec spec, json::Value input);
  // The log as the store keeps it.
  async::Awaitable<std::vector<FlowEventEnvelope>> history(std::string run_id);
  async::Awaitable<WorkflowRunSnapshot> snapshot(std::string run_id);
  // drive_at with the current time.
  async::Awaitable<WorkflowRunSnapshot> drive(std::string run_id);
  // Advances the run as far as it goes at `now`: until it is terminal or
  // waits (an open wait, an active hook, a retry due after `now`).
  async::Awaitable<WorkflowRunSnapshot> drive_at(std::string run_id, FlowTime now);

  struct Parts {
    std::shared_ptr<FlowEventStore> store;
    std::shared_ptr<FlowRuntime> runtime;
    std::shared_ptr<FlowEventObserver> observer;
    std::uint64_t replay_limit = default_replay_limit;
  };

 private:
  friend class FlowEngineBuilder;
  explicit FlowEngine(std::shared_ptr<const Parts> parts) : parts_(std::move(parts)) {}

  std::shared_ptr<const Parts> parts_;
};

class FlowEngineBuilder {
 public:
  explicit FlowEngineBuilder(std::shared_ptr<FlowRuntime> runtime);
  FlowEngineBuilder with_store(std::shared_ptr<FlowEventStore> store) &&;
  FlowEngineBuilder with_observer(std::shared_ptr<FlowEventObserver> observer) &&;
  FlowEngine build() &&;

 private:
  FlowEngine::Parts parts_;
};

}  // namespace nyx::flow
