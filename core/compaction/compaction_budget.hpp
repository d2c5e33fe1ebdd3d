#pragma once

#include <cstddef>

namespace nyx::compaction {

// What a compaction aims at, in tokens.
struct CompactionBudget {
  std::size_t max_tokens = 0;           // the context window
  std::size_t target_tokens = 0;        // the prompt size aimed at; also sets the protected tool outputs
  std::size_t message_token_limit = 0;  // the new history, summary message included; also caps the summary

  // target = floor((t * max_tokens) * 0.6) with t the threshold clamped to
  // 0.05..1.0 (0.85 when not finite), at least 1 and at most max(max_tokens,
  // 1); the message limit is what the fixed prompt leaves of it, but at
  // least min(target, 512).
  static CompactionBudget for_auto_compaction(std::size_t max_tokens, std::size_t fixed_prompt_tokens,
                                              float threshold);

  friend bool operator==(const CompactionBudget&, const CompactionBudget&) = default;
};

}  // namespace nyx::compaction
