/*
 * Builds context items, keeps their scores as JSON metadata and renders them as XML for a prompt.
 * The score builders clamp a value and store it under a fixed key, and the getters look up the
 * same key and clamp again, because metadata can also be set freely. Rendering escapes the source
 * and the content by different rules, since one sits inside a quoted attribute and the other
 * between tags.
 */
#include "core/context/context_item.hpp"

#include <algorithm>
#include <string_view>

namespace nyx::context {

namespace {

// Builders and getters meet only through these keys, and metadata may also be filled with the
// literal text, so a changed key makes existing scores read as 0.
constexpr const char* kTrust = "nyx.context.trust";
constexpr const char* kPriority = "nyx.context.priority";
constexpr const char* kFreshness = "nyx.context.freshness";
constexpr const char* kProvenance = "nyx.context.provenance";

// NaN passes through because both comparisons in std::clamp are false for it.
float unit(float x) { return std::clamp(x, 0.0f, 1.0f); }

// Only what would end the attribute or start markup inside it is escaped.
void append_attribute_text(std::string& out, std::string_view text) {
  // Works character by character without looking for existing entities, so "&amp;" in the source
  // comes out as "&amp;amp;" and reads back as it was.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

// Content reaches the system prompt: it must not close its own element and
// go on as if the system spoke. Only that closing tag is defused; Markdown
// and other markup stay as written.
void append_element_text(std::string& out, std::string_view text) {
  // Leaves out the '>' on purpose of matching: "</context >" with a space is caught as well.
  constexpr std::string_view kClose = "</context";
  std::size_t from = 0;
  for (std::size_t at = text.find(kClose); at != std::string_view::npos; at = text.find(kClose, from)) {
    // Copies the text before the match, writes the defused tag and resumes behind the match, so
    // the replacement is never searched again.
    out.append(text.substr(from, at - from));
    out += "&lt;/context";
    from = at + kClose.size();
  }
  // The rest after the last match, or the whole text when there was none.
  out.append(text.substr(from));
}

float read_score(const std::map<std::string, json::Value>& metadata, const char* key) {
  auto it = metadata.find(key);
  // A missing key and a value of another type, such as the text "0.9", both read as 0.
  if (it == metadata.end() || !it->second.is_number()) return 0.0f;
  const json::Value& v = it->second;
  float x;
  // Each kind of number is read in its own type before the conversion to float, so a large
  // unsigned value does not pass through a signed one.
  if (v.is_number_unsigned()) {
    x = static_cast<float>(v.get<std::uint64_t>());
  } else if (v.is_number_integer()) {
    x = static_cast<float>(v.get<std::int64_t>());
  } else {
    x = static_cast<float>(v.get<double>());
  }
  // Needed although the builders clamp: with_metadata stores any number, so a 5 reads as 1 and a
  // -3 as 0.
  return unit(x);
}

}  // namespace

ContextItem ContextItem::create(std::string id, ContextType type, std::string content) {
  ContextItem item;
  item.id = std::move(id);
  item.context_type = type;
  item.content = std::move(content);
  return item;
}

ContextItem ContextItem::with_source(std::string s) && {
  source = std::move(s);
  return std::move(*this);
}

ContextItem ContextItem::with_metadata(std::string key, json::Value value) && {
  // Replaces an existing value, so the last of several calls with one key wins.
  metadata.insert_or_assign(std::move(key), std::move(value));
  return std::move(*this);
}

ContextItem ContextItem::with_trust(float x) && {
  // Widening a float to double is exact, so the getter gets the same float back.
  return std::move(*this).with_metadata(kTrust, static_cast<double>(unit(x)));
}

ContextItem ContextItem::with_priority(float x) && {
  return std::move(*this).with_metadata(kPriority, static_cast<double>(unit(x)));
}

ContextItem ContextItem::with_freshness(float x) && {
  return std::move(*this).with_metadata(kFreshness, static_cast<double>(unit(x)));
}

ContextItem ContextItem::with_relevance(float x) && {
  // Relevance is a plain field; code that assigns it directly bypasses this clamp.
  relevance = unit(x);
  return std::move(*this);
}

ContextItem ContextItem::with_provenance(std::string p) && {
  return std::move(*this).with_metadata(kProvenance, json::Value(std::move(p)));
}

float ContextItem::trust() const { return read_score(metadata, kTrust); }
float ContextItem::priority() const { return read_score(metadata, kPriority); }
float ContextItem::freshness() const { return read_score(metadata, kFreshness); }

std::optional<std::string> ContextItem::provenance() const {
  auto it = metadata.find(kProvenance);
  if (it == metadata.end() || !it->second.is_string()) return std::nullopt;
  return it->second.get<std::string>();
}

std::string ContextItem::to_xml() const {
  std::string out = "<context";
  // Tests for presence, not for text: a source that is set but empty still writes the attribute.
  if (source) {
    out += " source=\"";
    append_attribute_text(out, *source);
    out += '"';
  }
  out += " type=\"";
  out += context_type_name(context_type);
  out += "\">\n";
  append_element_text(out, content);
  out += "\n</context>";
  return out;
}

}  // namespace nyx::context
