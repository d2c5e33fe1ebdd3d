/*
 * Writes the payload as one JSON object; a new field belongs at its sorted place, not at its place
 * in the struct.
 */
#include "core/hooks/on_rate_limit_event.hpp"

namespace nyx::hooks {

void OnRateLimitEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("current_usage", current_usage)
      .field("limit_type", limit_type)
      .field("retry_after_ms", retry_after_ms)
      .field("session_id", session_id)
      .end_object();
}

}  // namespace nyx::hooks
