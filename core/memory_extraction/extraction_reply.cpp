/*
 * Reads the model's reply into memory records. The JSON is first located inside whatever surrounds
 * it, then parsed, and its list is taken from a bare array or from "items". A reply without a
 * usable list throws, while a single bad element is logged and skipped so that the others survive.
 */
#include "core/memory_extraction/extraction_reply.hpp"

#include "base/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"
#include "base/log.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"
#include "core/memory_extraction/extraction_log.hpp"
#include "core/memory_extraction/sensitive_material.hpp"

namespace nyx::memory_extraction {
namespace {

constexpr std::string_view kFence = "```";
// The reader's message may quote the model's text, so what is logged of it
// is masked and short.
constexpr std::size_t kLoggedReadErrorChars = 200;

// Tries the plain reply first, then a code fence, then the span from the first '{' to the last
// '}'. "Here: {...} done" yields the part in braces. The result is a view into the reply.
std::string_view json_text_of(std::string_view trimmed) {
  if (trimmed.starts_with('[') || trimmed.starts_with('{')) return trimmed;
  if (const auto open = trimmed.find(kFence); open != std::string_view::npos) {
    std::string_view inside = trimmed.substr(open + kFence.size());
    if (inside.starts_with("json")) inside.remove_prefix(4);
    inside = text::trim_start(inside);
    // A fence that is not closed falls through to the brace search.
    if (const auto close = inside.find(kFence); close != std::string_view::npos) {
      return text::trim(inside.substr(0, close));
    }
  }
  const auto first = trimmed.find('{');
  const auto last = trimmed.rfind('}');
  // Also catches braces in the wrong order, as in "} {", where the length below would wrap around.
  if (first == std::string_view::npos || last == std::string_view::npos || first >= last) {
    throw Error("missing JSON object or array");
  }
  return trimmed.substr(first, last - first + 1);
}

}  // namespace

std::vector<ExtractedMemory> parse_extracted_memories(std::string_view reply) {
  const json::Value value = json::parse(json_text_of(text::trim(reply)), json::kRecordParse);
  const json::Value* list = &value;
  if (value.is_object()) {
    list = json::find_member(value, "items");
    if (!list) throw Error("expected JSON object with items or an array");
    if (!list->is_array()) throw Error("items must be an array");
  } else if (!value.is_array()) {
    throw Error("expected JSON object with items or an array");
  }
  std::vector<ExtractedMemory> out;
  for (const json::Value& element : *list) {
    // The try sits inside the loop, so an element that throws costs only itself.
    try {
      out.push_back(ExtractedMemory::from_json(element));
    } catch (const json::Error& e) {
      // Masked before it is cut, since a cut could leave a piece of a secret too short to be
      // recognised.
      const std::string masked = redact_sensitive_text(e.what());
      NYX_LOG(Warn, kExtractionLogTarget, "Skipping malformed extracted memory item",
              {"error", std::string(text::first_chars(masked, kLoggedReadErrorChars))});
    }
  }
  return out;
}

}  // namespace nyx::memory_extraction
