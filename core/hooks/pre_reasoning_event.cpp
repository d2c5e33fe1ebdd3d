/*
 * Writes a problem and its optional hints as one JSON object, with the field calls in sorted key
 * order.
 */
#include "core/hooks/pre_reasoning_event.hpp"

namespace nyx::hooks {

void PreReasoningEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("hints", hints)
      .field("problem_statement", problem_statement)
      .field("reasoning_type", reasoning_type)
      .field("session_id", session_id)
      .end_object();
}

}  // namespace nyx::hooks
