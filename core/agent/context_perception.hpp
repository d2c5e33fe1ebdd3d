#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/agent/intent_detection_result.hpp"
#include "core/hooks/pre_context_perception_event.hpp"

// Local keyword rules that classify a prompt before context is gathered for
// it: the kind of request, the kind and name of its target, its domain. All
// keyword tests are plain substrings of the fully lower-cased prompt, rows
// tried from the top.
namespace nyx::agent {

// "zh", "ja", "ko", "ar" or "ru" by the first script range (in that order)
// with any character in the text; absent for none.
std::optional<std::string> detect_language_hint(std::string_view text);

// One of twelve domains, "general" when no keyword matches.
std::string detect_domain_from_prompt(std::string_view prompt);

// The text between the first pair of double quotes, else single quotes, else
// backticks; else, for three words or more, the first word longer than 3
// bytes that is not exactly "what", "find" or "where"; else empty.
std::string extract_target_name_from_prompt(std::string_view prompt);

// The event for the first matching intent keyword; absent when none matches.
std::optional<hooks::PreContextPerceptionEvent> detect_local_context_perception_intent(
    std::string_view prompt, std::string_view session_id, std::string_view working_directory);

// The event from a host's classification, its gaps filled from the prompt
// ("unknown" for a missing target type).
hooks::PreContextPerceptionEvent build_pre_context_perception_from_intent(IntentDetectionResult result,
                                                                          std::string_view prompt,
                                                                          std::string_view session_id,
                                                                          std::string_view working_directory);

}  // namespace nyx::agent
