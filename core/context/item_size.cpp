/*
 * Sizes an item by its own token count, or by its words when that is 0, never below 1.
 */
#include "core/context/item_size.hpp"

#include <algorithm>

#include "base/text/words.hpp"

namespace nyx::context {

std::uint64_t word_token_estimate(std::string_view content) {
  return std::max<std::uint64_t>(1, text::count_words(content));
}

std::uint64_t context_item_size(const ContextItem& item) {
  return item.token_count != 0 ? item.token_count : word_token_estimate(item.content);
}

}  // namespace nyx::context
