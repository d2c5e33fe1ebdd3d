/*
 * Writes the payload as one JSON object; the calls are sorted by key, so confirmation_type comes
 * before session_id.
 */
#include "core/hooks/on_confirmation_event.hpp"

namespace nyx::hooks {

void OnConfirmationEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("confirmation_type", confirmation_type)
      .field("message", message)
      .field("options", options)
      .field("session_id", session_id)
      .end_object();
}

}  // namespace nyx::hooks
