/*
 * Turns one element of the model's JSON reply into a memory that can be stored. from_json reads
 * the fields leniently about absence but strictly about types and repeats; into_memory_item then
 * consumes that record, refuses unsuitable content and fills in type, importance, tags and
 * metadata. The record's values stay as written until the second step, which is where trimming,
 * defaults and limits are applied.
 */
#include "core/memory_extraction/extracted_memory.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"
#include "base/log.hpp"
#include "base/text/ascii_case.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"
#include "core/memory_extraction/compact.hpp"
#include "core/memory_extraction/extraction_log.hpp"
#include "core/memory_extraction/memory_tag.hpp"
#include "core/memory_extraction/relation_ids.hpp"
#include "core/memory_extraction/sensitive_material.hpp"

namespace nyx::memory_extraction {
namespace {

constexpr std::size_t kExtractedContentChars = 1200;
// Counted after trimming and cutting, so padding does not lift a short content over it.
constexpr std::size_t kMinExtractedContentChars = 20;
constexpr std::size_t kPromptMetadataChars = 500;
constexpr std::size_t kRecordTagsTaken = 8;
constexpr float kDefaultExtractedImportance = 0.65f;
constexpr float kMinExtractedImportance = 0.1f;

// The member for a field known under several names; two of them given, or
// one given twice, make the element unreadable under the field's first name.
const json::Value* aliased_member(const json::Value& object, std::initializer_list<std::string_view> names) {
  const json::Value* found = nullptr;
  for (std::string_view name : names) {
    const auto it = object.find(name);
    if (it == object.end()) continue;
    // The error names the first name in the list whichever was written: "type" next to
    // "memory_type" is reported as "memory_type".
    if (found || json::is_repeat_mark(*it)) throw json::duplicate_field(*names.begin());
    found = &*it;
  }
  return found;
}

// The fallback covers an absent field only. A field that is present is converted to T, and a value
// that does not fit throws instead of falling back.
template <class T>
T read_or(const json::Value& object, std::initializer_list<std::string_view> names, T fallback) {
  const json::Value* v = aliased_member(object, names);
  return v ? json::from_value<T>(*v) : std::move(fallback);
}

// An unknown or empty word becomes episodic rather than an error: " Semantic " gives Semantic,
// "fact" gives Episodic.
memory::MemoryType extracted_memory_type(std::string_view written) {
  const std::string word = text::ascii_lowercase(text::trim(written));
  if (word == "working") return memory::MemoryType::Working;
  if (word == "procedural") return memory::MemoryType::Procedural;
  if (word == "semantic") return memory::MemoryType::Semantic;
  return memory::MemoryType::Episodic;
}

// Keeps a source only when it is one of five known words after trimming and lowercasing: "
// Project_Fact" gives "project_fact", while "user" or no source gives "llm_extractor".
std::string extracted_source(const std::optional<std::string>& written) {
  if (written) {
    std::string word = text::ascii_lowercase(text::trim(*written));
    for (std::string_view known : {"failure", "workflow", "decision", "preference", "project_fact"}) {
      if (word == known) return word;
    }
  }
  return "llm_extractor";
}

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += ',';
    out += id;
  }
  return out;
}

}  // namespace

ExtractedMemory ExtractedMemory::from_json(const json::Value& value) {
  if (!value.is_object()) throw json::invalid_type(value, "struct ExtractedMemory");
  ExtractedMemory out;
  out.memory_type = read_or<std::string>(value, {"memory_type", "type"}, {});
  out.content = read_or<std::string>(value, {"content"}, {});
  out.importance = read_or<std::optional<float>>(value, {"importance"}, std::nullopt);
  out.tags = read_or<std::vector<std::string>>(value, {"tags"}, {});
  out.source = read_or<std::optional<std::string>>(value, {"source"}, std::nullopt);
  out.supersedes = read_or<std::vector<std::string>>(value, {"supersedes", "replaces"}, {});
  out.conflicts_with =
      read_or<std::vector<std::string>>(value, {"conflicts_with", "conflicts", "conflictsWith"}, {});
  return out;
}

// Callable on an rvalue only, because it moves the content-related lists and tags out of the
// record. The refusals come first, so a rejected record does no further work.
std::optional<ConvertedMemory> ExtractedMemory::into_memory_item(
    std::string_view user_request, std::string_view session_id, const std::set<std::string>& allowed_ids) && {
  // Cutting precedes both checks, so they judge the text that would be stored. A content of 5000
  // characters becomes 1200 plus the 16 of the marker.
  std::string kept = compact(content, kExtractedContentChars);
  if (text::char_count(kept) < kMinExtractedContentChars) return std::nullopt;
  if (contains_sensitive_memory_material(kept)) {
    NYX_LOG(Warn, kExtractionLogTarget,
            "Skipping extracted memory because it appears to contain sensitive material");
    return std::nullopt;
  }

  // Filtering by the shown ids keeps the model from naming a memory it was not given.
  ConvertedMemory out{memory::MemoryItem::create(std::move(kept)),
                      normalize_related_ids(std::move(supersedes), allowed_ids),
                      normalize_related_ids(std::move(conflicts_with), allowed_ids)};
  memory::MemoryItem& item = out.item;
  item.memory_type = extracted_memory_type(memory_type);
  const float wanted = importance.value_or(kDefaultExtractedImportance);
  // This line sets the lower bound; the upper one is left to with_importance, which brings a 7
  // down to 1.
  item = std::move(item).with_importance(std::max(wanted, kMinExtractedImportance));
  item = std::move(item)
             .with_tag("llm")
             .with_tag("extracted")
             .with_metadata("source", extracted_source(source))
             .with_metadata("session_id", std::string(session_id))
             .with_metadata("prompt", redact_sensitive_text(compact(user_request, kPromptMetadataChars)));
  // Tests the filtered list, not what the model wrote, so a record whose ids were all dropped gets
  // neither the tag nor the metadata.
  if (!out.supersedes.empty()) {
    item = std::move(item).with_tag("consolidated").with_metadata("supersedes", joined(out.supersedes));
  }
  if (!out.conflicts_with.empty()) {
    item = std::move(item).with_tag("conflict").with_metadata("conflicts_with", joined(out.conflicts_with));
  }
  // Counts the record's usable tags, not those added. A tag that cleans to nothing costs no place,
  // but a repeat such as "llm" uses one of the eight.
  std::size_t taken = 0;
  for (auto& tag : tags) {
    if (taken == kRecordTagsTaken) break;
    auto cleaned = sanitize_tag(std::move(tag));
    if (!cleaned) continue;
    ++taken;
    if (std::find(item.tags.begin(), item.tags.end(), *cleaned) == item.tags.end()) {
      item.tags.push_back(std::move(*cleaned));
    }
  }
  return out;
}

}  // namespace nyx::memory_extraction
