/*
 * Builds the envelope for an append: the sequence is last + 1, so a run without events (last 0)
 * starts at 1.
 */
#include "flow/store/event_store.hpp"

#include "base/ids/uuid.hpp"
#include "base/time/clock.hpp"

namespace nyx::flow {

FlowEventEnvelope stamp_envelope(std::string run_id, std::uint64_t last, FlowEvent event) {
  return FlowEventEnvelope{std::move(run_id), last + 1, ids::uuid_v4(), time::now(), std::move(event)};
}

}  // namespace nyx::flow
