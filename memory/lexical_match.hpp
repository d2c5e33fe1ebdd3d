#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/memory_type.hpp"

namespace nyx::memory {

// The sorted, duplicate-free search terms of a text: lower-cased, cut at every
// character that is neither alphanumeric nor one of - . / : @ \ _, pieces of
// at least two characters.
std::vector<std::string> query_terms(std::string_view text);

// How well one index row matches a lower-cased query whose terms are `terms`;
// absent when it does not match. A blank query matches every row with 0.
std::optional<float> lexical_match_score(std::string_view content_lower, const std::vector<std::string>& tags,
                                         MemoryType memory_type, std::string_view query,
                                         const std::vector<std::string>& terms);

}  // namespace nyx::memory
