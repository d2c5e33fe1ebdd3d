/*
 * Maps each hook kind to its wire name by a direct lookup in a constant table laid out in the
 * enum's order.
 */
#include "core/hooks/hook_event_type.hpp"

#include <array>

namespace nyx::hooks {

// The view points at a string literal, so it stays valid for the whole run. to_value() writes the
// same text as "event_type", so editing a name changes the JSON too.
std::string_view hook_event_type_name(HookEventType type) {
  // Slot n names enumerator n, from PreToolUse at 0 to IntentDetection at 22. A kind added in the
  // middle needs its name at the same place, or the later kinds take their neighbours' names.
  static constexpr std::array<std::string_view, 23> kNames = {"pre_tool_use",
                                                              "post_tool_use",
                                                              "generate_start",
                                                              "generate_end",
                                                              "session_start",
                                                              "session_end",
                                                              "skill_load",
                                                              "skill_unload",
                                                              "pre_prompt",
                                                              "post_response",
                                                              "on_error",
                                                              "pre_context_perception",
                                                              "post_context_perception",
                                                              "on_success",
                                                              "pre_memory_recall",
                                                              "post_memory_recall",
                                                              "pre_planning",
                                                              "post_planning",
                                                              "pre_reasoning",
                                                              "post_reasoning",
                                                              "on_rate_limit",
                                                              "on_confirmation",
                                                              "intent_detection"};
  // The index is not range checked, so type must be a declared enumerator, 0 to 22.
  return kNames[static_cast<std::size_t>(type)];
}

}  // namespace nyx::hooks
