/*
 * Writes the result of a memory search as one JSON object, its field calls following sorted key
 * order rather than member order.
 */
#include "core/hooks/post_memory_recall_event.hpp"

namespace nyx::hooks {

void PostMemoryRecallEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("error", error)
      .field("facts_retrieved", facts_retrieved)
      .field("memory_type", memory_type)
      .field("query", query)
      .field("session_id", session_id)
      .field("success", success)
      .end_object();
}

}  // namespace nyx::hooks
