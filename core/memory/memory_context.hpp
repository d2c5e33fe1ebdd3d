#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/time/clock.hpp"
#include "core/context/context_item.hpp"
#include "core/context/context_result.hpp"
#include "memory/memory_item.hpp"

namespace nyx::memory {

// Recalled memories as one context result, in the given order: each item's
// relevance blends its place in the list (0.65 for the first, falling
// evenly) with the memory's own relevance score at `now`.
context::ContextResult memory_items_to_context_result(std::string provider, std::vector<MemoryItem> items,
                                                      time::Timestamp now = time::now());

// The memory's content, followed by a "Memory relations:" section when it
// supersedes or conflicts with other memories.
std::string memory_context_content(const MemoryItem& item, const std::vector<std::string>& supersedes,
                                   const std::vector<std::string>& conflicts_with);

// The ids listed under `key` (comma-separated), trimmed, blanks dropped.
std::vector<std::string> relation_ids(const MemoryItem& item, std::string_view key);

// "memory://{id}" for each id, joined with ", ".
std::string relation_sources(const std::vector<std::string>& ids);

// The item with `key` set to the ids as a JSON array; unchanged for no ids.
context::ContextItem add_relation_metadata(context::ContextItem item, std::string key,
                                           const std::vector<std::string>& ids);

}  // namespace nyx::memory
