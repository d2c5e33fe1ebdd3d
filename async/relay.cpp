#include "async/relay.hpp"

#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>

namespace nyx::async {

namespace {

class RelayService : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;
  explicit RelayService(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}
  // Values still queued are dropped while the context can take the wake-ups
  // of their receivers.
  void shutdown() override {
    std::shared_ptr<Relay> relay;
    {
      std::lock_guard lock(mu_);
      relay = relay_;
    }
    if (relay) relay->drop_queued();
  }
  std::shared_ptr<Relay> relay(const Executor& pool) {
    std::lock_guard lock(mu_);
    if (!relay_) relay_ = std::make_shared<Relay>(pool);
    return relay_;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<Relay> relay_;
};

boost::asio::execution_context::id RelayService::id;

}  // namespace

std::shared_ptr<Relay> Relay::of(const Executor& ex) {
  Executor pool = detail::pool_executor(ex);
  auto& context = boost::asio::query(pool, boost::asio::execution::context);
  return boost::asio::use_service<RelayService>(context).relay(pool);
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
