/*
 * Writes a registered skill as one JSON object, with no session_id and the field calls in sorted
 * key order.
 */
#include "core/hooks/skill_load_event.hpp"

namespace nyx::hooks {

void SkillLoadEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("description", description)
      .field("loaded_at", loaded_at)
      .field("skill_name", skill_name)
      .field("tool_names", tool_names)
      .field("version", version)
      .end_object();
}

}  // namespace nyx::hooks
