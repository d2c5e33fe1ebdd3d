#include "async/cancellation_token.hpp"

#include <optional>

#include "async/detail/waiter.hpp"

namespace nyx::async {

struct CancellationToken::Node {
  // A copy of the child's source, so the parent's callback never touches the child node.
  struct Link {
    std::stop_source child;
    void operator()() { child.request_stop(); }
  };

  // A child keeps its parent alive, so dropping the handles of a middle token
  // does not cut its descendants off from the root.
  std::shared_ptr<Node> parent;
  std::stop_source source;
  // Declared after `source`: unregistered from the parent first.
  std::optional<std::stop_callback<Link>> parent_link;
};

CancellationToken::CancellationToken() : node_(std::make_shared<Node>()) {}

CancellationToken CancellationToken::child_token() const {
  auto child = std::make_shared<Node>();
  child->parent = node_;
  child->parent_link.emplace(node_->source.get_token(), Node::Link{child->source});
  return CancellationToken(std::move(child));
}

void CancellationToken::cancel() const { node_->source.request_stop(); }

bool CancellationToken::is_cancelled() const { return node_->source.stop_requested(); }

CancellationToken::Registration::~Registration() = default;

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> f) const {
  return Registration(std::make_unique<Registration::Callback>(node_->source.get_token(), std::move(f)));
}

namespace {

struct CancelWait : detail::Waiter {
  std::optional<std::stop_callback<std::function<void()>>> callback;
};

boost::asio::awaitable<void> wait_cancelled(std::stop_token token) {
  if (token.stop_requested()) co_return;
  auto w = std::make_shared<CancelWait>();
  auto parked = detail::Waiter::park(
      w,
      [&](const std::shared_ptr<detail::Waiter>&) {
        std::weak_ptr<CancelWait> weak = w;
        // Runs inline when the token is already cancelled.
        w->callback.emplace(token, [weak] {
          if (auto self = weak.lock(); self && self->claim()) self->complete();
        });
        return false;
      },
      nullptr);
  co_await std::move(parked);
}

}  // namespace

boost::asio::awaitable<void> CancellationToken::cancelled() const {
  return wait_cancelled(node_->source.get_token());
}

}  // namespace nyx::async
