/*
 * Writes the payloads of the generate events as JSON objects, each in one begin_object to
 * end_object chain with its keys in alphabetical order, whatever the order of the struct's
 * members.
 */
#include "core/hooks/generate_events.hpp"

namespace nyx::hooks {

void ToolCallInfo::to_json(json::Writer& w) const {
  w.begin_object().field("args", args).field("name", name).end_object();
}

// A new key goes in at its sorted place, not at the end.
void GenerateStartEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("available_tools", available_tools)
      .field("model_name", model_name)
      .field("model_provider", model_provider)
      .field("prompt", prompt)
      .field("session_id", session_id)
      .field("system_prompt", system_prompt)
      .end_object();
}

void GenerateEndEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("duration_ms", duration_ms)
      .field("prompt", prompt)
      .field("response_text", response_text)
      .field("session_id", session_id)
      .field("tool_calls", tool_calls)
      .field("usage", usage)
      .end_object();
}

}  // namespace nyx::hooks
