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

// Arms the wait: registering the callback runs it inline when the token is
// already cancelled, which completes the wait at once.
struct ArmCancelWait {
  std::shared_ptr<CancelWait> wait;
  std::stop_token token;
  bool operator()(const std::shared_ptr<detail::Waiter>&) {
    std::weak_ptr<CancelWait> weak = wait;
    wait->callback.emplace(token, [weak] {
      if (auto self = weak.lock(); self && self->claim()) self->complete();
    });
    return false;
  }
};

boost::asio::awaitable<void> already_cancelled() { co_return; }

}  // namespace

// The park is returned as it is, with no coroutine frame of its own around it:
// this wait loses most selects it is in, and every frame the abort leaves
// through costs another throw.
boost::asio::awaitable<void> CancellationToken::cancelled() const {
  if (is_cancelled()) return already_cancelled();
  auto w = std::make_shared<CancelWait>();
  return detail::Waiter::park(w, ArmCancelWait{w, node_->source.get_token()}, nullptr);
}

}  // namespace nyx::async
