/*
 * Writes the payload as one JSON object with sorted keys; the counts are written whatever success
 * says, so a failure may still carry them.
 */
#include "core/hooks/post_context_perception_event.hpp"

namespace nyx::hooks {

void PostContextPerceptionEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("error", error)
      .field("facts_retrieved", facts_retrieved)
      .field("files_retrieved", files_retrieved)
      .field("intent", intent)
      .field("session_id", session_id)
      .field("success", success)
      .field("target_type", target_type)
      .end_object();
}

}  // namespace nyx::hooks
