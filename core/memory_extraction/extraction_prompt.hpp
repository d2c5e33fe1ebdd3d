#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nyx::memory_extraction {

// The system text of the extraction call (399 characters, no final line feed).
inline constexpr std::string_view kExtractionSystemPrompt =
    "You extract durable, reusable memory for a coding agent.\n"
    "Return JSON only. Do not include markdown.\n"
    "Keep only facts, preferences, decisions, workflows, and failure lessons that are likely useful in "
    "future "
    "sessions.\n"
    "Do not store transient progress, generic praise, raw logs, secrets, credentials, or information that "
    "only "
    "matters inside the current answer.\n"
    "Each memory must be standalone and concise.";

// The user message of the extraction call: the instructions and the JSON
// shape, then the request, the final response and the transcript (each cut
// to 2000 characters and redacted) around `related_text`, which goes in as
// it is.
std::string build_extraction_prompt(std::string_view user_request, std::string_view final_response,
                                    std::string_view transcript, std::string_view related_text,
                                    std::uint64_t max_items);

}  // namespace nyx::memory_extraction
