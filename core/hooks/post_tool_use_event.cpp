/*
 * Writes a finished tool call as JSON in sorted key order. The outcome sits under "result" and has
 * its own to_json, while reached_path is left out.
 */
#include "core/hooks/post_tool_use_event.hpp"

namespace nyx::hooks {

void ToolResultData::to_json(json::Writer& w) const {
  w.begin_object()
      .field("duration_ms", duration_ms)
      .field("exit_code", exit_code)
      .field("output", output)
      .field("success", success)
      .end_object();
}

void PostToolUseEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("args", args)
      .field("result", result)
      .field("session_id", session_id)
      .field("tool", tool)
      .end_object();
}

}  // namespace nyx::hooks
