#include "async/relay.hpp"

#include <boost/asio/post.hpp>

#include "async/detail/context_shared.hpp"

namespace nyx::async {

std::shared_ptr<Relay> Relay::of(const Executor& ex) {
  Executor pool = detail::pool_executor(ex);
  // Values still queued at the context's shutdown are dropped.
  return detail::context_shared<Relay, &Relay::drop_queued>(pool);
}

void Relay::push(std::unique_ptr<Item> item) {
  bool post = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;  // `item` goes unlocked, its sender with it
    queued_.push_back(std::move(item));
    post = !std::exchange(posted_, true);
  }
  if (post) boost::asio::post(pool_, [self = shared_from_this()] { self->drain(); });
}

void Relay::drop_queued() {
  std::vector<std::unique_ptr<Item>> dropped;  // destroyed unlocked
  std::lock_guard lock(mu_);
  closed_ = true;
  dropped.swap(queued_);
}

void Relay::drain() {
  std::vector<std::unique_ptr<Item>> items;
  {
    // Values handed in from now on start a burst of their own, which
    // another worker may take while this one resumes these.
    std::lock_guard lock(mu_);
    items.swap(queued_);
    posted_ = false;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto& item : items) {
    item->deliver(std::chrono::steady_clock::now() - start < kResumeHereFor);
    item.reset();
  }
}

}  // namespace nyx::async
