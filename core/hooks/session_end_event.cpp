/*
 * Writes a closed session's totals as one JSON object, with the field calls in sorted key order,
 * not member order.
 */
#include "core/hooks/session_end_event.hpp"

namespace nyx::hooks {

void SessionEndEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("duration_ms", duration_ms)
      .field("session_id", session_id)
      .field("total_tokens", total_tokens)
      .field("total_tool_calls", total_tool_calls)
      .end_object();
}

}  // namespace nyx::hooks
