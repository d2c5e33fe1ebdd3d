#pragma once

#include <map>
#include <string>
#include <string_view>

#include "memory/memory_item.hpp"

namespace nyx::memory {

// Whether the value under `key`, trimmed and ASCII-lower-cased, is one of
// "1", "yes", "true", "keep", "pinned", "protected".
bool metadata_truthy(const std::map<std::string, std::string>& metadata, std::string_view key);

// Items that pruning never removes: accessed 3+ times, tagged keep, pinned,
// conflict, protected or consolidated, flagged keep/pinned/protected in their
// metadata, or in a supersedes/conflicts_with relation.
bool memory_is_prune_protected(const MemoryItem& item);

}  // namespace nyx::memory
