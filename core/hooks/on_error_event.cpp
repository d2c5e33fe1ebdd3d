/*
 * Writes an error payload as one JSON object, with the error type spelled out through a name
 * table.
 */
#include "core/hooks/on_error_event.hpp"

#include <array>

namespace nyx::hooks {

std::string_view error_type_name(ErrorType type) {
  // Indexed by the enumerator's value, so the order must follow ErrorType: Timeout is 3 and gives
  // "timeout".
  static constexpr std::array<std::string_view, 5> kNames = {"tool_failure", "llm_failure",
                                                             "permission_denied", "timeout", "other"};
  return kNames[static_cast<std::size_t>(type)];
}

void OnErrorEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("context", context)
      .field("error_message", error_message)
      .field("error_type", error_type_name(error_type))
      .field("session_id", session_id)
      .end_object();
}

}  // namespace nyx::hooks
