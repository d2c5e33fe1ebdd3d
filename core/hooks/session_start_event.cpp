/*
 * Writes a new session's model and prompt as one JSON object, with the field calls in sorted key
 * order.
 */
#include "core/hooks/session_start_event.hpp"

namespace nyx::hooks {

void SessionStartEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("model_name", model_name)
      .field("model_provider", model_provider)
      .field("session_id", session_id)
      .field("system_prompt", system_prompt)
      .end_object();
}

}  // namespace nyx::hooks
