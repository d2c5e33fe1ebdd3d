#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "memory/memory_item.hpp"

// The ids by which one memory names others it replaces ("supersedes") or
// contradicts ("conflicts_with").
namespace nyx::memory_extraction {

// At most 5 ids from the comma-separated metadata entry `key` of `item`:
// pieces trimmed, empty ones, ones over 120 characters and ones holding
// anything but ASCII letters, digits, "-", "/", ":" and "_" dropped.
// Repeats stay.
std::vector<std::string> metadata_relation_ids(const memory::MemoryItem& item, std::string_view key);

// At most 5 trimmed ids from `ids` that `allowed` holds, each once, in order
// of first appearance: a memory may only name memories shown to the model.
std::vector<std::string> normalize_related_ids(std::vector<std::string> ids,
                                               const std::set<std::string>& allowed);

}  // namespace nyx::memory_extraction
