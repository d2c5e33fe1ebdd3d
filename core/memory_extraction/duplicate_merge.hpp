#pragma once

#include "base/time/timestamp.hpp"
#include "memory/memory_item.hpp"

namespace nyx::memory_extraction {

// `incoming` folded into the stored memory it duplicates: the stored id,
// creation time and access record with the new content and type, the higher
// importance, the tags and metadata of both (the new item's values first),
// and the merge count, time (`now`) and merged ids written into the metadata.
memory::MemoryItem merge_duplicate_memory(memory::MemoryItem existing, memory::MemoryItem incoming,
                                          time::Timestamp now);

}  // namespace nyx::memory_extraction
