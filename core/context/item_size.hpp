#pragma once

#include <cstdint>
#include <string_view>

#include "core/context/context_item.hpp"

namespace nyx::context {

// A text's size in tokens when nobody counted them: its white-space
// separated words, at least 1.
std::uint64_t word_token_estimate(std::string_view content);

// The item's `token_count`, or the word estimate of its content when that is 0.
std::uint64_t context_item_size(const ContextItem& item);

}  // namespace nyx::context
