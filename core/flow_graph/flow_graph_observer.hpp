#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "async/mutex.hpp"
#include "async/rwlock.hpp"
#include "async/task.hpp"
#include "core/flow_graph/projection_stats.hpp"
#include "core/state_graph/external_stream.hpp"
#include "core/state_graph/runtime.hpp"
#include "core/state_graph/runtime_error.hpp"
#include "flow/model/flow_event.hpp"
#include "flow/observe/flow_event_observer.hpp"

namespace nyx::flow_graph {

// The runtime a binding projects into; other holders of the handle see and
// change the same one, under the same mutex.
struct SharedGraphRuntime {
  async::Mutex mutex;
  state_graph::GraphRuntime runtime;
};

// The text of the last failed projection; cleared by every later success.
struct LastProjectionError {
  async::RwLock lock;
  std::optional<std::string> text;
};

// What one projection came to, and how long it took (waiting included).
struct ProjectionResult {
  std::variant<state_graph::ExternalProjectionOutcome, state_graph::RuntimeError> outcome;
  std::uint64_t duration_micros = 0;
};

// The external event an envelope stands for on the stream ("nyx-flow", run
// id). A hook's token never reaches the graph's log.
state_graph::ExternalEvent external_event(const flow::FlowEventEnvelope& envelope);

// The operations that project the envelope into the runtime's current graph:
// one object per run, step, wait and hook, each linked to its run. Throws
// RuntimeError when an object it must update is missing.
state_graph::GraphPatch projection_patch(const state_graph::GraphRuntime& runtime,
                                         const flow::FlowEventEnvelope& envelope);

// Mirrors the events of workflow runs into a shared graph runtime. A failed
// projection never reaches the engine: it is counted, kept and logged.
class FlowGraphObserver final : public flow::FlowEventObserver {
 public:
  FlowGraphObserver(std::shared_ptr<SharedGraphRuntime> runtime,
                    std::shared_ptr<LastProjectionError> last_error,
                    std::shared_ptr<FlowGraphProjectionStats> stats)
      : handles_{std::move(runtime), std::move(last_error), std::move(stats)} {}

  // Each operation owns clones of the handles: it may outlive the observer.
  async::Awaitable<void> observe(flow::FlowEventEnvelope envelope) override;

  // Check, patch and projection under one hold of the runtime's mutex.
  async::Awaitable<ProjectionResult> project(flow::FlowEventEnvelope envelope) const;
  // Counts, keeps or clears the error text, and logs; after the mutex is let go.
  async::Awaitable<void> record_result(flow::FlowEvent event, ProjectionResult result) const;

  struct Handles {
    std::shared_ptr<SharedGraphRuntime> runtime;
    std::shared_ptr<LastProjectionError> last_error;
    std::shared_ptr<FlowGraphProjectionStats> stats;
  };

 private:
  Handles handles_;
};

}  // namespace nyx::flow_graph
