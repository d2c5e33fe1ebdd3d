/*
 * Writes the context usage of a session as a JSON object and reads it back, with all four fields
 * required.
 */
#include "core/store/context_usage.hpp"

#include <cmath>

#include "base/json/record_reader.hpp"

namespace nyx::store {
namespace {
constexpr std::string_view kContextUsageFields[] = {"used_tokens", "max_tokens", "percent", "turns"};
}

// Infinity is replaced like NaN, so percent can come back as 0 after a round trip while the token
// counts are kept.
void ContextUsage::to_json(json::Writer& w) const {
  // A share that is not a number has no JSON form; nothing is in use then.
  const float shown = std::isfinite(percent) ? percent : 0.0f;
  w.begin_object()
      .field("used_tokens", used_tokens)
      .field("max_tokens", max_tokens)
      .field("percent", shown)
      .field("turns", turns)
      .end_object();
}

// Accepts an object or a sequence; the names asked for here must match kContextUsageFields.
ContextUsage ContextUsage::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct ContextUsage", kContextUsageFields, json::Form::object_or_sequence);
  ContextUsage u;
  u.used_tokens = r.required<std::uint64_t>("used_tokens");
  u.max_tokens = r.required<std::uint64_t>("max_tokens");
  u.percent = r.required<float>("percent");
  u.turns = r.required<std::uint64_t>("turns");
  return u;
}

}  // namespace nyx::store
