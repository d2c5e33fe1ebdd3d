#pragma once

#include <cstddef>
#include <optional>

#include "memory/prune_policy.hpp"

namespace nyx::memory {

struct RelevanceConfig {
  float decay_days = 30.0f;
  float importance_weight = 0.7f;
  float recency_weight = 0.3f;

  friend bool operator==(const RelevanceConfig&, const RelevanceConfig&) = default;
};

// The settings of a session's agent memory.
struct MemoryConfig {
  std::size_t max_short_term = 100;
  std::size_t max_working = 10;
  std::size_t prune_interval_secs = 3600;
  bool llm_extraction = true;
  std::size_t llm_extraction_max_items = 5;
  std::size_t llm_extraction_max_input_chars = 8000;
  RelevanceConfig relevance;
  // When set, the store is pruned every `prune_interval_secs` with it.
  std::optional<PrunePolicy> prune_policy;

  friend bool operator==(const MemoryConfig&, const MemoryConfig&) = default;
};

}  // namespace nyx::memory
