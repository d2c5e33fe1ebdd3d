/*
 * Appends items, reading each token count before the item is moved away.
 */
#include "core/context/context_result.hpp"

namespace nyx::context {

void ContextResult::add_item(ContextItem item) {
  total_tokens += item.token_count;
  items.push_back(std::move(item));
}

}  // namespace nyx::context
