// Pruning: an age pass over old unimportant memories, then a cap pass that
// keeps the most relevant. Protected memories are never removed.
#include <algorithm>
#include <cstdint>

#include "memory/file_memory_store.hpp"
#include "memory/prune_protection.hpp"
#include "memory/ranking_order.hpp"

namespace nyx::memory {

async::Awaitable<std::size_t> FileMemoryStore::prune(PrunePolicy policy) {
  auto self = shared_from_this();
  const time::Timestamp now = self->dates_.now();
  // At most 2^32 days back: far before any date an item can carry, so a huge
  // policy simply finds nothing old enough.
  const time::Timestamp cutoff =
      add_seconds(now, -static_cast<std::int64_t>(policy.max_age_days) * std::int64_t{86400});

  std::size_t removed = 0;
  {
    std::vector<MemoryItem> items = co_await load_all(self);
    std::vector<std::string> old;
    for (const auto& item : items) {
      if (memory_is_prune_protected(item)) continue;
      if (item.importance < policy.min_importance_to_keep && item.timestamp < cutoff) old.push_back(item.id);
    }
    for (auto& id : old) co_await self->delete_item(id);
    removed += old.size();
  }

  if (policy.max_items == 0) co_return removed;
  std::vector<MemoryItem> items = co_await load_all(self);
  if (items.size() <= policy.max_items) co_return removed;
  std::vector<const MemoryItem*> candidates;
  std::size_t protected_count = 0;
  for (const auto& item : items) {
    if (memory_is_prune_protected(item)) {
      ++protected_count;
    } else {
      candidates.push_back(&item);
    }
  }
  const std::size_t keep = protected_count >= policy.max_items ? 0 : policy.max_items - protected_count;
  std::stable_sort(candidates.begin(), candidates.end(), [now](const MemoryItem* a, const MemoryItem* b) {
    return ranks_before(a->relevance_score(now), b->relevance_score(now));
  });
  std::vector<std::string> excess;
  for (std::size_t i = keep; i < candidates.size(); ++i) excess.push_back(candidates[i]->id);
  for (auto& id : excess) co_await self->delete_item(id);
  co_return removed + excess.size();
}

}  // namespace nyx::memory
