/*
 * Derives the token goals of a compaction from the context window, a threshold and the size of the
 * fixed prompt. A window of 200000 at threshold 0.85 with 12000 fixed tokens gives a target of
 * 102000 and a message limit of 90000.
 */
#include "core/compaction/compaction_budget.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nyx::compaction {

CompactionBudget CompactionBudget::for_auto_compaction(std::size_t max_tokens,
                                                       std::size_t fixed_prompt_tokens, float threshold) {
  const float t = std::isfinite(threshold) ? std::clamp(threshold, 0.05f, 1.0f) : 0.85f;
  // Single-precision factors widened, multiplied in this order.
  const double product = static_cast<double>(t) * static_cast<double>(max_tokens) * static_cast<double>(0.6f);
  constexpr auto kMax = std::numeric_limits<std::size_t>::max();
  // The bound is tested first because converting a double beyond the range of size_t is undefined.
  std::size_t target = product >= static_cast<double>(kMax) ? kMax : static_cast<std::size_t>(product);
  target = target == 0 ? 1 : std::min(target, std::max<std::size_t>(max_tokens, 1));
  const std::size_t left = target > fixed_prompt_tokens ? target - fixed_prompt_tokens : 0;
  return {max_tokens, target, std::max(std::min<std::size_t>(target, 512), left)};
}

}  // namespace nyx::compaction
