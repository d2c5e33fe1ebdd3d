#pragma once

#include <cstddef>
#include <cstdint>

namespace nyx::memory {

// How the long-term store is pruned: items older than `max_age_days` and
// less important than `min_importance_to_keep` may go, and beyond
// `max_items` (0: no cap) the least relevant ones.
struct PrunePolicy {
  std::size_t max_items = 0;
  std::uint32_t max_age_days = 90;
  float min_importance_to_keep = 0.5f;  // 0 to 1

  friend bool operator==(const PrunePolicy&, const PrunePolicy&) = default;
};

}  // namespace nyx::memory
