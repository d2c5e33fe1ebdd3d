#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "flow/model/flow_event.hpp"

namespace nyx::flow {

// Where the runs' logs live. The store, not its caller, stamps each appended
// event with the run's next sequence number, a fresh event id and the time.
// Every failure is a FlowError. Usable from several tasks at once.
class FlowEventStore {
 public:
  virtual ~FlowEventStore() = default;

  // Appends and returns the envelope as stored; a new run starts at 1.
  virtual async::Awaitable<FlowEventEnvelope> append(std::string run_id, FlowEvent event) = 0;
  // The same, only when the run's last sequence (0 for a run without events)
  // is `expected_sequence`; else FlowError::EventConflict and nothing stored.
  virtual async::Awaitable<FlowEventEnvelope> append_if_sequence(std::string run_id,
                                                                 std::uint64_t expected_sequence,
                                                                 FlowEvent event) = 0;
  // The run's envelopes, oldest first; FlowError::RunNotFound for a run
  // without a log.
  virtual async::Awaitable<std::vector<FlowEventEnvelope>> list(std::string run_id) = 0;
  // The ids of every run with a log, in ascending byte order.
  virtual async::Awaitable<std::vector<std::string>> list_run_ids() = 0;
};

// The envelope a store appends to a run whose last sequence is `last`.
FlowEventEnvelope stamp_envelope(std::string run_id, std::uint64_t last, FlowEvent event);

}  // namespace nyx::flow
