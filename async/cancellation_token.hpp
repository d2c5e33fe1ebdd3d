#pragma once

// Cooperative cancellation, shared by copies of one token.
//
// Tokens form a tree: cancelling a token cancels every token made from it by
// child_token(), never the other way round. Work checks is_cancelled() in its
// loops and races its awaits against cancelled():
//
//   auto r = co_await select_biased(token, fetch());
//
// Thread-safe. Waiters and callbacks run promptly on cancel(): callbacks on the
// cancelling thread, awaiting coroutines on their own executors.

#include <functional>
#include <memory>
#include <stop_token>

#include <boost/asio/awaitable.hpp>

namespace nyx::async {

class CancellationToken {
 public:
  // A new root token, not cancelled.
  CancellationToken();

  // A token cancelled together with this one (and by its own cancel()).
  CancellationToken child_token() const;

  // Idempotent. Runs the registered callbacks and wakes every waiter.
  void cancel() const;
  bool is_cancelled() const;

  // Completes when the token is cancelled (at once if it is). Throws
  // operation_aborted when the wait itself is cancelled.
  boost::asio::awaitable<void> cancelled() const;

  // Keeps a callback registered while alive; destroying it unregisters the
  // callback and waits for a run of it on another thread to finish.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept = default;
    ~Registration();

   private:
    friend class CancellationToken;
    using Callback = std::stop_callback<std::function<void()>>;
    explicit Registration(std::unique_ptr<Callback> cb) : cb_(std::move(cb)) {}
    std::unique_ptr<Callback> cb_;
  };

  // Runs `f` once when the token is cancelled; at once (on this thread) if it
  // already is. `f` must not throw.
  [[nodiscard]] Registration on_cancel(std::function<void()> f) const;

  // Tokens are equal when they share one state (copies of each other).
  friend bool operator==(const CancellationToken& a, const CancellationToken& b) {
    return a.node_ == b.node_;
  }

 private:
  struct Node;
  explicit CancellationToken(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  std::shared_ptr<Node> node_;
};

}  // namespace nyx::async
