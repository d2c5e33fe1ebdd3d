#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "memory/memory_item.hpp"
#include "memory/prune_policy.hpp"

namespace nyx::memory {

// Where long-term memories are kept. Shared by several tasks at once; every
// operation ends with its result or throws nyx::Error.
class MemoryStore {
 public:
  virtual ~MemoryStore() = default;

  virtual async::Awaitable<void> store(MemoryItem item) = 0;
  // The item as stored: the given one, or the existing duplicate it was merged into.
  virtual async::Awaitable<MemoryItem> store_and_return(MemoryItem item) = 0;
  // Counts the access: the returned item has been written back with it.
  virtual async::Awaitable<std::optional<MemoryItem>> retrieve(std::string id) = 0;
  virtual async::Awaitable<std::vector<MemoryItem>> search(std::string query, std::size_t limit) = 0;
  virtual async::Awaitable<std::vector<MemoryItem>> search_by_tags(std::vector<std::string> tags,
                                                                   std::size_t limit) = 0;
  virtual async::Awaitable<std::vector<MemoryItem>> get_recent(std::size_t limit) = 0;
  virtual async::Awaitable<std::vector<MemoryItem>> get_important(float threshold, std::size_t limit) = 0;
  virtual async::Awaitable<void> delete_item(std::string id) = 0;
  virtual async::Awaitable<void> clear() = 0;
  virtual async::Awaitable<std::size_t> count() = 0;
  // The number of items removed.
  virtual async::Awaitable<std::size_t> prune(PrunePolicy policy) = 0;
};

}  // namespace nyx::memory
