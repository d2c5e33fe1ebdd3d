/*
 * Writes a run's result as one JSON object whose field calls go by sorted key, with usage as a
 * single field.
 */
#include "core/hooks/post_response_event.hpp"

namespace nyx::hooks {

void PostResponseEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("duration_ms", duration_ms)
      .field("response_text", response_text)
      .field("session_id", session_id)
      .field("tool_calls_count", tool_calls_count)
      .field("usage", usage)
      .end_object();
}

}  // namespace nyx::hooks
