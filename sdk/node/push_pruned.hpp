#pragma once

#include <memory>
#include <vector>

namespace nyx::node {

// Appends to a list of weak entries, pruning the expired ones whenever it
// would grow: it stays about as long as the live entries.
template <class T>
void push_pruned(std::vector<std::weak_ptr<T>>& list, const std::shared_ptr<T>& entry) {
  if (list.size() >= 32 && list.size() == list.capacity()) {
    std::erase_if(list, [](const auto& w) { return w.expired(); });
  }
  list.push_back(entry);
}

}  // namespace nyx::node
