/*
 * Writes what the user is after as one JSON object. The field calls follow member order here, so
 * reordering them would change the declared layout.
 */
#include "core/hooks/pre_context_perception_event.hpp"

namespace nyx::hooks {

void PreContextPerceptionEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("session_id", session_id)
      .field("intent", intent)
      .field("target_type", target_type)
      .field("target_name", target_name)
      .field("domain", domain)
      .field("query", query)
      .field("working_directory", working_directory)
      .field("urgency", urgency)
      .end_object();
}

}  // namespace nyx::hooks
