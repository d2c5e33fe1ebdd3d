/*
 * Tracks the held handlers of an execution context so that its shutdown can release them. Entries
 * settled earlier stay listed until an add() at the threshold prunes them, or until shutdown.
 */
#include "async/held_completion.hpp"

#include <algorithm>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace nyx::async::detail {

boost::asio::execution_context::id HeldCompletionRegistry::id;

HeldCompletionRegistry::HeldCompletionRegistry(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context) {}

bool HeldCompletionRegistry::add(std::shared_ptr<HeldEntry> entry) {
  std::lock_guard lock(mu_);
  if (shut_down_) return false;
  if (entries_.size() >= prune_at_) {
    std::erase_if(entries_, [](const auto& e) { return e->settled(); });
    // Doubling keeps sweeps rare: 100 survivors put the next at 200 entries, 10 put it at 64.
    prune_at_ = std::max<std::size_t>(64, entries_.size() * 2);
  }
  entries_.push_back(std::move(entry));
  return true;
}

void HeldCompletionRegistry::shutdown() {
  std::vector<std::shared_ptr<HeldEntry>> entries;
  {
    std::lock_guard lock(mu_);
    shut_down_ = true;
    // Swapped out so that release() runs without mu_: destroying a handler may run code that calls
    // add(), which takes the same lock.
    entries.swap(entries_);
  }
  // Waits for a completion under way on another thread; destroys the rest here.
  for (auto& e : entries) e->release();
}

HeldCompletionRegistry& held_completion_registry(const boost::asio::any_io_executor& executor) {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  return boost::asio::use_service<HeldCompletionRegistry>(context);
}

}  // namespace nyx::async::detail
