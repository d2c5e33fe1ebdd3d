/*
 * Writes a pending tool call as one JSON object in sorted key order, leaving out reached_path.
 */
#include "core/hooks/pre_tool_use_event.hpp"

namespace nyx::hooks {

void PreToolUseEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("args", args)
      .field("recent_tools", recent_tools)
      .field("session_id", session_id)
      .field("tool", tool)
      .field("working_directory", working_directory)
      .end_object();
}

}  // namespace nyx::hooks
