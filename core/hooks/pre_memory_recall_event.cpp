/*
 * Writes the parameters of a coming memory search as one JSON object, with the field calls in
 * sorted key order.
 */
#include "core/hooks/pre_memory_recall_event.hpp"

namespace nyx::hooks {

void PreMemoryRecallEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("max_results", max_results)
      .field("memory_type", memory_type)
      .field("query", query)
      .field("session_id", session_id)
      .field("working_directory", working_directory)
      .end_object();
}

}  // namespace nyx::hooks
