/*
 * Writes the payload as one JSON object, sorted by key, so action_summary precedes action_type
 * although declared after it.
 */
#include "core/hooks/on_success_event.hpp"

namespace nyx::hooks {

void OnSuccessEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("action_summary", action_summary)
      .field("action_type", action_type)
      .field("duration_ms", duration_ms)
      .field("session_id", session_id)
      .end_object();
}

}  // namespace nyx::hooks
