#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/memory_item.hpp"

// Whether an extracted memory says what a stored one already says.
namespace nyx::memory_extraction {

// The words of `text` joined by single spaces, ASCII-lower-cased.
std::string normalize_memory_content(std::string_view text);

// One of the 19 words ("the", "and", ..., "memory") that say nothing of a
// memory's subject; `word` is already lower case.
bool is_memory_stopword(std::string_view word);

// Equal normalized texts; or, with 4 or more distinct tokens on each side
// (runs of letters, digits and - . / _ of 3 or more characters, stopwords
// left out), a Jaccard similarity of at least 0.85 in single precision.
bool memory_contents_are_duplicates(std::string_view a, std::string_view b);

// The first of the recalled `candidates` that duplicates `item`, skipping
// those that the item supersedes or contradicts.
std::optional<memory::MemoryItem> duplicate_target(std::vector<memory::MemoryItem> candidates,
                                                   const std::vector<std::string>& supersedes,
                                                   const std::vector<std::string>& conflicts_with,
                                                   const memory::MemoryItem& item);

}  // namespace nyx::memory_extraction
