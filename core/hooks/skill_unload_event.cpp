/*
 * Writes a removed skill as one JSON object, with the field calls in sorted key order.
 */
#include "core/hooks/skill_unload_event.hpp"

namespace nyx::hooks {

void SkillUnloadEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("duration_ms", duration_ms)
      .field("skill_name", skill_name)
      .field("tool_names", tool_names)
      .end_object();
}

}  // namespace nyx::hooks
