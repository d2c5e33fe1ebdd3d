/*
 * Turns stored memories into the text block shown to the extraction model and collects the ids
 * that go with it. Each memory passes a secret check, then cutting, redaction and tag cleaning,
 * and becomes one JSON line or is dropped. The caller loop adds lines until the character budget
 * is reached, so earlier items take precedence.
 */
#include "core/memory_extraction/related_memories.hpp"

#include <cmath>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"
#include "core/memory_extraction/compact.hpp"
#include "core/memory_extraction/memory_tag.hpp"
#include "core/memory_extraction/relation_ids.hpp"
#include "core/memory_extraction/sensitive_material.hpp"
#include "memory/memory_type.hpp"

namespace nyx::memory_extraction {
namespace {

constexpr std::size_t kRelatedContentChars = 320;
constexpr std::size_t kRelatedTagsShown = 8;
constexpr std::size_t kRelatedBlockChars = 2000;

json::Value id_array(const std::vector<std::string>& ids) {
  json::Value out = json::Value::array();
  for (const auto& id : ids) out.push_back(id);
  return out;
}

// The memory's line, or nothing when it must not be shown.
std::optional<std::string> related_memory_line(const memory::MemoryItem& item) {
  // Checks the full content before it is cut, since a secret beyond the first 320 characters would
  // otherwise go unnoticed.
  if (contains_sensitive_memory_material(item.content)) return std::nullopt;
  std::string content = redact_sensitive_text(compact(item.content, kRelatedContentChars));
  if (text::trim(content).empty()) return std::nullopt;

  std::string source = "unknown";
  if (auto it = item.metadata.find("source"); it != item.metadata.end()) {
    // A source with no usable character left after cleaning keeps "unknown".
    if (auto cleaned = sanitize_tag(it->second)) source = std::move(*cleaned);
  }
  json::Value tags = json::Value::array();
  for (const auto& tag : item.tags) {
    // Counts cleaned tags, so ones that clean to nothing do not use up a place.
    if (tags.size() == kRelatedTagsShown) break;
    if (auto cleaned = sanitize_tag(tag)) tags.push_back(std::move(*cleaned));
  }

  json::Value line = json::Value::object();
  line["id"] = item.id;
  line["type"] = std::string(memory::memory_type_name(item.memory_type));
  // The f32 widened to f64, as the model has always been shown it.
  const double importance = static_cast<double>(item.importance);
  // JSON has no NaN or infinity, so those become null.
  line["importance"] = std::isfinite(importance) ? json::Value(importance) : json::Value(nullptr);
  line["source"] = std::move(source);
  line["tags"] = std::move(tags);
  if (auto ids = metadata_relation_ids(item, "supersedes"); !ids.empty()) line["supersedes"] = id_array(ids);
  if (auto ids = metadata_relation_ids(item, "conflicts_with"); !ids.empty()) {
    line["conflicts_with"] = id_array(ids);
  }
  line["content"] = std::move(content);
  return json::to_string(line);
}

}  // namespace

RelatedMemoryContext format_related_memories_for_extraction(std::vector<memory::MemoryItem> items) {
  RelatedMemoryContext out;
  std::size_t chars = 0;
  for (const auto& item : items) {
    auto line = related_memory_line(item);
    if (!line) continue;
    // Recorded only once a line exists, so a withheld memory cannot be named in a relation.
    out.ids.insert(item.id);
    chars += text::char_count(*line) + 1;
    out.text += *line;
    out.text += '\n';
    // The line that crosses the limit is added first and then cut. With 1900 characters so far, a
    // line of 150 plus its line feed gives 2051; compact trims the line feed and leaves 2000
    // characters plus the 16 of the marker.
    if (chars >= kRelatedBlockChars) {
      out.text = compact(out.text, kRelatedBlockChars);
      return out;
    }
  }
  if (text::trim(out.text).empty()) out.text = "None";
  return out;
}

}  // namespace nyx::memory_extraction
