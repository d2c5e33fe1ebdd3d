#pragma once

// A parked coroutine: the building block of every primitive in async/.
//
// A primitive keeps `shared_ptr<Waiter>`s in its own queue under its own lock.
// Exactly one of "woken by the primitive" and "cancelled through the awaiting
// operation's cancellation slot" wins the claim; the winner completes the
// waiter, which defers the coroutine's resumption to the coroutine's executor.
// Completion is never inline, so a primitive may wake waiters while it holds
// its lock. It is deferred rather than posted: woken from a worker of the same
// pool, the coroutine runs on that worker once the waker's handler returns,
// instead of waking another thread. complete_here() is the exception: it may
// run the coroutine inline, for a waker that holds no lock (a relay resuming
// a burst of receivers on one worker).

#include <atomic>
#include <functional>
#include <memory>
#include <system_error>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nyx::async::detail {

class Waiter : public std::enable_shared_from_this<Waiter> {
 public:
  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  virtual ~Waiter() = default;

  // True for the first caller only; that caller must then call complete().
  bool claim() {
    bool expected = false;
    return claimed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
  }
  bool claimed() const { return claimed_.load(std::memory_order_acquire); }

  // Resumes the parked coroutine with `ec` (success, or operation_aborted when
  // the wait was cancelled). Safe from any thread; never runs the coroutine inline.
  void complete(boost::system::error_code ec = {}) {
    std::unique_ptr<HandlerBase> h = std::move(handler_);
    if (h) h->post(ec, false);
  }

  // As complete(), but the coroutine resumes on the calling thread at once
  // when its executor allows (a thread of its pool, its strand free), else
  // it is queued. Only from a handler that holds no lock and ends soon after.
  void complete_here(boost::system::error_code ec = {}) {
    std::unique_ptr<HandlerBase> h = std::move(handler_);
    if (h) h->post(ec, true);
  }

  // park() for a wait that no coroutine makes (a host thread to be told):
  // completion calls `handler(ec)` as it would resume a coroutine, deferred
  // to the handler's associated executor, so never inside the primitive's
  // lock. Nothing cancels it; until woken, the primitive owns the handler
  // and whatever it holds.
  template <class Arm, class H>
  static void wait_with(std::shared_ptr<Waiter> self, Arm arm, H handler) {
    static_assert(!std::is_same_v<boost::asio::associated_executor_t<H>, boost::asio::system_executor>,
                  "bind the handler to the executor it must run on");
    self->install(std::move(handler), nullptr);
    if (arm(self) && self->claim()) self->complete();
  }

  // Parks the calling coroutine on this waiter. `arm(self)` runs inside the
  // initiation and must either queue the waiter on the primitive (return false)
  // or report that the wait is already satisfied (return true). `on_cancel()`
  // runs when cancellation wins the claim and must unlink the waiter.
  // Throws boost::system::system_error(operation_aborted) when cancelled.
  template <class Arm>
  static boost::asio::awaitable<void> park(std::shared_ptr<Waiter> self, Arm arm,
                                           std::function<void()> on_cancel) {
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                         void(boost::system::error_code)>(
        [&](auto handler) {
          self->install(std::move(handler), std::move(on_cancel));
          if (arm(self) && self->claim()) self->complete();
        },
        boost::asio::use_awaitable);
  }

 private:
  struct HandlerBase {
    virtual ~HandlerBase() = default;
    virtual void post(boost::system::error_code ec, bool here) = 0;
  };

  template <class H>
  struct Handler final : HandlerBase {
    using Work =
        std::decay_t<decltype(boost::asio::prefer(std::declval<boost::asio::associated_executor_t<H>>(),
                                                  boost::asio::execution::outstanding_work.tracked))>;

    explicit Handler(H&& h)
        : handler(std::move(h)),
          work(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                   boost::asio::execution::outstanding_work.tracked)) {}

    void post(boost::system::error_code ec, bool here) override {
      auto ex = boost::asio::get_associated_executor(handler);
      // The slot is cleared on the coroutine's executor, where it is also emitted.
      auto resume = [h = std::move(handler), w = std::move(work), ec]() mutable {
        auto slot = boost::asio::get_associated_cancellation_slot(h);
        if (slot.is_connected()) slot.clear();
        std::move(h)(ec);
      };
      if (here) {
        boost::asio::dispatch(ex, std::move(resume));
      } else {
        boost::asio::defer(ex, std::move(resume));
      }
    }

    H handler;
    Work work;
  };

  struct CancelHandler {
    std::weak_ptr<Waiter> waiter;
    std::function<void()> on_cancel;
    void operator()(boost::asio::cancellation_type_t type) {
      if (type == boost::asio::cancellation_type::none) return;
      auto w = waiter.lock();
      if (!w || !w->claim()) return;
      if (on_cancel) on_cancel();
      w->complete(boost::asio::error::operation_aborted);
    }
  };

  template <class H>
  void install(H&& handler, std::function<void()> on_cancel) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.template emplace<CancelHandler>(CancelHandler{weak_from_this(), std::move(on_cancel)});
    }
    handler_ = std::make_unique<Handler<std::decay_t<H>>>(std::move(handler));
  }

  std::atomic<bool> claimed_{false};
  std::unique_ptr<HandlerBase> handler_;
};

}  // namespace nyx::async::detail
