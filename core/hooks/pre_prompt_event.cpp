/*
 * Writes the prompt payload as one JSON object, with field calls in member order and not sorted by
 * key.
 */
#include "core/hooks/pre_prompt_event.hpp"

namespace nyx::hooks {

void PrePromptEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("session_id", session_id)
      .field("prompt", prompt)
      .field("system_prompt", system_prompt)
      .field("message_count", message_count)
      .end_object();
}

}  // namespace nyx::hooks
