/*
 * Writes the payload as one JSON object whose keys follow the members' order, so reordering these
 * calls changes the output.
 */
#include "core/hooks/intent_detection_event.hpp"

namespace nyx::hooks {

void IntentDetectionEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("session_id", session_id)
      .field("prompt", prompt)
      .field("workspace", workspace)
      .field("language_hint", language_hint)
      .end_object();
}

}  // namespace nyx::hooks
