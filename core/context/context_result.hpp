#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context/context_item.hpp"

namespace nyx::context {

// What one context provider answers: its items in its own order.
struct ContextResult {
  std::vector<ContextItem> items;
  std::string provider;
  std::uint64_t total_tokens = 0;  // the sum of the items' token counts
  bool truncated = false;          // material was left out or shortened for the query's limits

  // Appends the item and adds its token count to the total.
  void add_item(ContextItem item);

  friend bool operator==(const ContextResult&, const ContextResult&) = default;
};

}  // namespace nyx::context
