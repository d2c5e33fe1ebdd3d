/*
 * Writes the outcome of a reasoning run as one JSON object; the field calls are sorted by key, not
 * by member order.
 */
#include "core/hooks/post_reasoning_event.hpp"

namespace nyx::hooks {

void PostReasoningEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("conclusion", conclusion)
      .field("error", error)
      .field("reasoning_type", reasoning_type)
      .field("session_id", session_id)
      .field("steps_count", steps_count)
      .field("success", success)
      .end_object();
}

}  // namespace nyx::hooks
