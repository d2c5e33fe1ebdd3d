/*
 * Writes token counts as a flat JSON object and reads them back, with three counts required and
 * the two cache counts optional. The total is carried as given and is not computed from the other
 * counts.
 */
#include "core/llm/usage.hpp"

#include <string_view>

#include "base/json/record_reader.hpp"

namespace nyx::llm {
namespace {

constexpr std::string_view kUsageFields[] = {"prompt_tokens", "completion_tokens", "total_tokens",
                                             "cache_read_tokens", "cache_write_tokens"};

// Keeps an unreported count apart from a reported zero: nullopt becomes null, 0 stays the number
// 0.
json::Value or_null(const std::optional<std::uint64_t>& n) {
  return n ? json::Value(*n) : json::Value(nullptr);
}

}  // namespace

void TokenUsage::to_json(json::Writer& w) const {
  w.begin_object()
      .field("prompt_tokens", prompt_tokens)
      .field("completion_tokens", completion_tokens)
      .field("total_tokens", total_tokens)
      .field("cache_read_tokens", cache_read_tokens)
      .field("cache_write_tokens", cache_write_tokens)
      .end_object();
}

json::Value TokenUsage::to_value() const {
  json::Value v = json::Value::object();
  v["prompt_tokens"] = prompt_tokens;
  v["completion_tokens"] = completion_tokens;
  v["total_tokens"] = total_tokens;
  v["cache_read_tokens"] = or_null(cache_read_tokens);
  v["cache_write_tokens"] = or_null(cache_write_tokens);
  return v;
}

TokenUsage TokenUsage::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct TokenUsage", kUsageFields);
  // The values fill the members by position. Neighbours share a type, so swapping two of them
  // would still compile and silently mix up the counts.
  return TokenUsage{r.required<std::uint64_t>("prompt_tokens"),
                    r.required<std::uint64_t>("completion_tokens"), r.required<std::uint64_t>("total_tokens"),
                    r.optional<std::uint64_t>("cache_read_tokens"),
                    r.optional<std::uint64_t>("cache_write_tokens")};
}

}  // namespace nyx::llm
