#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "flow/model/flow_event.hpp"
#include "flow/model/run_snapshot.hpp"

namespace nyx::flow {

// Folds a run's envelopes one at a time, oldest first, refusing any that
// breaks the event model. project_run is one projector fed a whole log; a
// store that keeps a projector beside a log checks each append without
// reading the log again.
class RunProjector {
 public:
  explicit RunProjector(std::string run_id) : run_id_(std::move(run_id)) {}

  // Throws FlowError::InvalidTransition and leaves the projector as it was.
  void fold(const FlowEventEnvelope& envelope);

  bool empty() const { return !state_.has_value(); }
  // 0 before the first envelope.
  std::uint64_t last_sequence() const { return state_ ? state_->last_sequence : 0; }
  // The run as project_run gives it: FlowError::RunNotFound when empty, and
  // suspended for a running run with an open suspension.
  WorkflowRunSnapshot snapshot() const;

 private:
  std::string run_id_;
  std::optional<WorkflowRunSnapshot> state_;
};

// The snapshot of a run's log, or FlowError::RunNotFound for an empty list,
// FlowError::InvalidTransition for a log that breaks the event model.
WorkflowRunSnapshot project_run(std::string_view run_id, std::span<const FlowEventEnvelope> envelopes);

}  // namespace nyx::flow
