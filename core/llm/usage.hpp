#pragma once

#include <cstdint>
#include <optional>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::llm {

// The token counts of one model call, or a sum of several.
struct TokenUsage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t total_tokens = 0;
  std::optional<std::uint64_t> cache_read_tokens;   // absent when the provider reports none
  std::optional<std::uint64_t> cache_write_tokens;  // absent when the provider reports none

  // All five keys are written; an absent cache count as null.
  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  static TokenUsage from_json(const json::Value& v);

  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

}  // namespace nyx::llm
