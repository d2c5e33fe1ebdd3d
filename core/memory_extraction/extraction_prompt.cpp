/*
 * Assembles the user message for the extraction call by appending fixed wording and the turn's
 * parts in a set order. Request, final response and transcript pass through prepared(); the
 * related memories go in unchanged, so their text has to be cut and masked by the caller.
 */
#include "core/memory_extraction/extraction_prompt.hpp"

#include "core/memory_extraction/compact.hpp"
#include "core/memory_extraction/sensitive_material.hpp"

namespace nyx::memory_extraction {
namespace {

// Applies to each part separately, and the truncation marker comes on top: a part can reach 2016
// characters before masking.
constexpr std::size_t kPromptPartChars = 2000;

// Begins with a space because the item limit is written right before it: 3 gives "Extract at most
// 3 durable memories".
constexpr std::string_view kPromptInstructions =
    " durable memories from this completed turn.\n"
    "Use the related existing memories to avoid duplicates. If the turn refines a related memory, write one "
    "updated standalone memory instead of repeating the old wording.\n"
    "Only put ids from Related existing memories in supersedes when the new memory directly replaces or "
    "consolidates them.\n"
    "Use conflicts_with for directly contradictory related memories that should remain available instead of "
    "being deleted.\n\n"
    "Return exactly this JSON shape:\n";

// Raw strings keep the JSON quotes readable. Adjacent literals join without a break, so the shape
// is one line.
constexpr std::string_view kPromptShape =
    R"({"items":[{"memory_type":"semantic|procedural|episodic","content":"standalone memory","importance":0.0,)"
    R"("tags":["tag"],"source":"project_fact|workflow|failure|preference|decision",)"
    R"("supersedes":["related-memory-id"],"conflicts_with":["related-memory-id"]}]})";

std::string prepared(std::string_view part) { return redact_sensitive_text(compact(part, kPromptPartChars)); }

}  // namespace

std::string build_extraction_prompt(std::string_view user_request, std::string_view final_response,
                                    std::string_view transcript, std::string_view related_text,
                                    std::uint64_t max_items) {
  std::string out = "Extract at most ";
  out += std::to_string(max_items);
  out += kPromptInstructions;
  out += kPromptShape;
  out += "\n\nUser request:\n";
  out += prepared(user_request);
  out += "\n\nAssistant final response:\n";
  out += prepared(final_response);
  out += "\n\nRelated existing memories:\n";
  out += related_text;
  out += "\n\nCompressed turn transcript:\n";
  out += prepared(transcript);
  out += "\n";
  return out;
}

}  // namespace nyx::memory_extraction
