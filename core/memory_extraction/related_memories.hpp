#pragma once

#include <set>
#include <string>
#include <vector>

#include "memory/memory_item.hpp"

namespace nyx::memory_extraction {

// The stored memories shown to the model beside a finished turn.
struct RelatedMemoryContext {
  // One compact JSON object per memory, each ending in "\n"; "None" when no
  // memory was shown.
  std::string text;
  // The id of every memory whose line was written into `text`: the only ids
  // an extracted memory may supersede or contradict.
  std::set<std::string> ids;
};

// The block for `items`, in their order: memories holding secrets are left
// out, contents cut to 320 characters and redacted, sources and tags
// cleaned; the block stops at 2000 characters.
RelatedMemoryContext format_related_memories_for_extraction(std::vector<memory::MemoryItem> items);

}  // namespace nyx::memory_extraction
