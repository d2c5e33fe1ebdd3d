/*
 * Narrows 64-bit token counts to 32 bits and writes them as JSON.
 */
#include <algorithm>
#include <limits>

#include "core/hooks/generate_events.hpp"

namespace nyx::hooks {
namespace {
// The minimum is taken before the cast, so 4294967296 becomes 4294967295 instead of wrapping to 0.
std::uint32_t saturate(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}
}  // namespace

TokenUsageInfo TokenUsageInfo::saturated(std::uint64_t prompt, std::uint64_t completion,
                                         std::uint64_t total) {
  // Each count is clamped by itself, so a clamped total need not equal the sum of the other two.
  return {saturate(prompt), saturate(completion), saturate(total)};
}

void TokenUsageInfo::to_json(json::Writer& w) const {
  w.begin_object()
      .field("completion_tokens", completion_tokens)
      .field("prompt_tokens", prompt_tokens)
      .field("total_tokens", total_tokens)
      .end_object();
}

}  // namespace nyx::hooks
