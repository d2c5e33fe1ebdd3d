#pragma once

#include <string_view>
#include <vector>

#include "core/memory_extraction/extracted_memory.hpp"

namespace nyx::memory_extraction {

// The memories of the model's reply, in its order. The JSON is the whole
// reply when it starts with "[" or "{", else the inside of a fence (an
// opening "```json" loses its word), else the span from the first "{" to the
// last "}"; it is an object with an "items" array or an array itself. An
// element that cannot be read is skipped with a warning. Throws nyx::Error
// with "missing JSON object or array", "items must be an array", "expected
// JSON object with items or an array" or the JSON reader's message (nesting
// is limited, so a deep reply fails instead of exhausting the stack).
std::vector<ExtractedMemory> parse_extracted_memories(std::string_view reply);

}  // namespace nyx::memory_extraction
