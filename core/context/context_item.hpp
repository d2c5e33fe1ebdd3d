#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/json/value.hpp"
#include "core/context/context_type.hpp"

namespace nyx::context {

// One piece of material a context provider offers for a prompt. Scores in
// [0, 1] live in `metadata` under "nyx.context.trust", "nyx.context.priority"
// and "nyx.context.freshness"; "nyx.context.provenance" holds a text.
struct ContextItem {
  std::string id;
  std::string content;
  std::optional<std::string> source;
  std::map<std::string, json::Value> metadata;
  std::uint64_t token_count = 0;
  float relevance = 0.0f;
  ContextType context_type = ContextType::Memory;

  static ContextItem create(std::string id, ContextType type, std::string content);

  // Builders: each consumes the item and returns it changed. Scores are
  // limited to [0, 1] (NaN passes unchanged) and stored as JSON numbers.
  ContextItem with_source(std::string source) &&;
  ContextItem with_metadata(std::string key, json::Value value) &&;
  ContextItem with_trust(float x) &&;
  ContextItem with_priority(float x) &&;
  ContextItem with_freshness(float x) &&;
  ContextItem with_relevance(float x) &&;
  ContextItem with_provenance(std::string provenance) &&;

  // The score under its key, any JSON number limited to [0, 1]; 0 when the
  // key is missing or holds no number.
  float trust() const;
  float priority() const;
  float freshness() const;
  std::optional<std::string> provenance() const;

  // "<context source=\"{source}\" type=\"{type}\">\n{content}\n</context>",
  // the source part only when there is one. The source has `&`, `<` and `"`
  // escaped; in the content only "</context" is written as "&lt;/context",
  // so no item can close its element. Everything else is written as it is.
  std::string to_xml() const;

  friend bool operator==(const ContextItem&, const ContextItem&) = default;
};

}  // namespace nyx::context
