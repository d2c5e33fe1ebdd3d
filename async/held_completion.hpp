#pragma once

// A completion handler kept by a thread that is not the caller's (an I/O
// thread of a library) until its operation ends, then posted to the caller's
// executor. The caller's execution context may be destroyed first: its
// shutdown destroys the handler, on the shutting-down thread while the
// context still exists, and a later complete() does nothing. Without this a
// late completion would post into, or release the last executor of, a
// context that is gone.
//
//   HeldCompletion<void(error_code, std::string)> held(std::move(handler), executor);
//   ...                                  // on the I/O thread, later:
//   held.complete(ec, std::move(text));  // posted to `executor`, unless its context shut down
//
// The context's shutdown waits for a complete() under way, so start
// operations only from a context that is not being destroyed.

#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>

namespace nyx::async {

namespace detail {

// One held handler; its lock orders completion, release and the context's shutdown.
class HeldEntry {
 public:
  virtual ~HeldEntry() = default;
  // Destroys the handler if it is still held. Re-entrant: destroying a
  // handler may release the owner of this entry.
  void release() {
    std::lock_guard lock(mu_);
    if (settled_) return;
    settled_ = true;
    clear();
  }
  bool settled() const {
    std::lock_guard lock(mu_);
    return settled_;
  }

 protected:
  // Under the lock: drops the handler and the executor.
  virtual void clear() = 0;
  mutable std::recursive_mutex mu_;
  bool settled_ = false;
};

// The held handlers of one execution context, released at its shutdown.
class HeldCompletionRegistry : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;
  explicit HeldCompletionRegistry(boost::asio::execution_context& context);

  // False when the context is shutting down.
  bool add(std::shared_ptr<HeldEntry> entry);
  void shutdown() override;

 private:
  std::mutex mu_;
  bool shut_down_ = false;
  std::vector<std::shared_ptr<HeldEntry>> entries_;
  std::size_t prune_at_ = 64;
};

HeldCompletionRegistry& held_completion_registry(const boost::asio::any_io_executor& executor);

}  // namespace detail

template <class Signature>
class HeldCompletion;

template <class... Args>
class HeldCompletion<void(Args...)> {
 public:
  using Handler = boost::asio::any_completion_handler<void(Args...)>;

  HeldCompletion(Handler handler, boost::asio::any_io_executor executor) : entry_(std::make_shared<Entry>()) {
    entry_->handler.emplace(std::move(handler));
    entry_->executor.emplace(std::move(executor));
    detail::held_completion_registry(*entry_->executor).add(entry_);
  }
  HeldCompletion(HeldCompletion&&) noexcept = default;
  HeldCompletion& operator=(HeldCompletion&& other) noexcept {
    if (this != &other) {
      if (entry_) entry_->release();
      entry_ = std::move(other.entry_);
    }
    return *this;
  }
  HeldCompletion(const HeldCompletion&) = delete;
  HeldCompletion& operator=(const HeldCompletion&) = delete;
  ~HeldCompletion() {
    if (entry_) entry_->release();
  }

  // Posts the handler with `args` to its executor; nothing once the context
  // has shut down. Once; from any thread.
  void complete(Args... args) {
    if (entry_) entry_->complete(std::move(args)...);
  }

 private:
  struct Entry final : detail::HeldEntry {
    std::optional<Handler> handler;
    std::optional<boost::asio::any_io_executor> executor;

    void complete(Args... args) {
      std::lock_guard lock(mu_);
      if (settled_) return;
      settled_ = true;
      // Every copy of the executor is gone before the lock is released: the
      // last one may keep a strand of the context alive.
      boost::asio::post(*executor, [h = std::move(*handler), ... a = std::move(args)]() mutable {
        std::move(h)(std::move(a)...);
      });
      clear();
    }
    void clear() override {
      handler.reset();
      executor.reset();
    }
  };

  std::shared_ptr<Entry> entry_;
};

}  // namespace nyx::async
