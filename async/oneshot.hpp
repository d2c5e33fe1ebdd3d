#pragma once

// A channel for exactly one value.
//
//   auto [tx, rx] = nyx::async::oneshot::channel<Answer>();
//   post_to_js_thread([tx = std::move(tx)]() mutable { tx.send(answer); });
//   auto r = co_await with_timeout(5s, rx.recv());   // nullopt inside: sender dropped
//
// send() never waits; it fails (returns false) when the receiver is gone. The
// receiver gets the value, or nullopt when the sender was dropped unsent.
//
// recv_for(limit) answers as with_timeout(limit, rx.recv()) does, but parks
// one waiter that a clock alarm or the sender wakes: no coroutine is spawned
// per source and none is cancelled and awaited afterwards, which saves
// several hand-offs between worker threads on a hot reply path.

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/cancellation_token.hpp"
#include "async/clock.hpp"
#include "async/detail/park_in_slot.hpp"
#include "async/detail/waiter.hpp"

namespace nyx::async::oneshot {

namespace detail {

template <class T>
struct State {
  std::mutex mu;
  std::optional<T> value;
  bool sender_done = false;  // sent or dropped
  bool receiver_gone = false;
  std::shared_ptr<nyx::async::detail::Waiter> waiter;
};

// Without the state's lock: a waiter resumed on another worker would
// otherwise find the lock still held through the wake-up of that worker.
inline void wake(const std::shared_ptr<nyx::async::detail::Waiter>& waiter, bool here = false) {
  if (!waiter || !waiter->claim()) return;
  if (here) {
    waiter->complete_here();
  } else {
    waiter->complete();
  }
}

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Delivers `value`; false (value dropped) when the receiver is gone. Once only.
  bool send(T value) { return send_impl(std::move(value), false); }

  // As send(), and a receiver already waiting resumes on this thread at once
  // when it can (Waiter::complete_here): only from a runtime handler that
  // holds no lock and has little left to do.
  bool send_here(T value) { return send_impl(std::move(value), true); }

  // The receiver is gone: a send would fail.
  bool is_closed() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mu);
    return s_->receiver_gone;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::State<T>> s) : s_(std::move(s)) {}

  bool send_impl(T value, bool here) {
    if (!s_) throw std::logic_error("oneshot::Sender used after send");
    auto s = std::move(s_);
    std::shared_ptr<nyx::async::detail::Waiter> waiter;
    {
      std::lock_guard lock(s->mu);
      s->sender_done = true;
      if (s->receiver_gone) return false;
      s->value.emplace(std::move(value));
      waiter = std::move(s->waiter);
    }
    detail::wake(waiter, here);
    return true;
  }

  // The state is moved out before locking: when this handle held the last
  // reference, the lock must not outlive the mutex it guards.
  void release() {
    if (!s_) return;
    auto s = std::move(s_);
    std::shared_ptr<nyx::async::detail::Waiter> waiter;
    {
      std::lock_guard lock(s->mu);
      s->sender_done = true;
      waiter = std::move(s->waiter);
    }
    detail::wake(waiter);
  }
  std::shared_ptr<detail::State<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // The value, or nullopt when the sender was dropped without sending.
  boost::asio::awaitable<std::optional<T>> recv() { return recv_impl(state()); }

  // Empty when `limit` passes first, else what recv() gives. A value or a
  // dropped sender already there wins, also with a zero limit; cancelling
  // the caller cancels the wait and its alarm.
  boost::asio::awaitable<std::optional<std::optional<T>>> recv_for(std::shared_ptr<Clock> clock,
                                                                   Clock::Duration limit) {
    return recv_for_impl(state(), std::move(clock), limit);
  }
  // On the real clock.
  boost::asio::awaitable<std::optional<std::optional<T>>> recv_for(Clock::Duration limit) {
    return recv_for_impl(state(), Clock::real(), limit);
  }

  // recv() raced against `token` as select_biased(token, rx.recv()) would:
  // index 0 once the token is cancelled (it wins a tie), else recv()'s
  // result. The token wakes the parked receive through a callback, so no
  // source is spawned and nothing is aborted.
  boost::asio::awaitable<std::variant<std::monostate, std::optional<T>>> recv(CancellationToken token) {
    return recv_or_cancelled(state(), std::move(token));
  }

  // The value if it has arrived (taking it); nullopt otherwise.
  std::optional<T> try_recv() {
    auto s = state();
    std::lock_guard lock(s->mu);
    return std::exchange(s->value, std::nullopt);
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Receiver(std::shared_ptr<detail::State<T>> s) : s_(std::move(s)) {}
  const std::shared_ptr<detail::State<T>>& state() const {
    if (!s_) throw std::logic_error("use of a moved-from oneshot::Receiver");
    return s_;
  }
  void release() {
    if (!s_) return;
    auto s = std::move(s_);
    std::optional<T> dropped;  // destroyed after the lock is let go
    std::lock_guard lock(s->mu);
    s->receiver_gone = true;
    dropped.swap(s->value);
  }

  // A value, or the sender's end, is there to take.
  static bool ready(const detail::State<T>& st) { return st.value || st.sender_done; }

  // Wakes a parked receive for something other than the sender (an alarm, a
  // token), unless the sender or a cancellation claimed it first; the waiter
  // leaves the slot so that the sender finds none.
  static void withdraw_and_wake(const std::shared_ptr<detail::State<T>>& s,
                                const std::shared_ptr<nyx::async::detail::Waiter>& w) {
    if (!w->claim()) return;
    {
      std::lock_guard lock(s->mu);
      if (s->waiter == w) s->waiter.reset();
    }
    w->complete();
  }

  static boost::asio::awaitable<std::optional<T>> recv_impl(std::shared_ptr<detail::State<T>> s) {
    for (;;) {
      {
        std::lock_guard lock(s->mu);
        if (s->value) co_return std::exchange(s->value, std::nullopt);
        if (s->sender_done) co_return std::nullopt;
      }
      auto parked = nyx::async::detail::park_in_slot(s, ready);
      co_await std::move(parked);
    }
  }

  static boost::asio::awaitable<std::variant<std::monostate, std::optional<T>>> recv_or_cancelled(
      std::shared_ptr<detail::State<T>> s, CancellationToken token) {
    using nyx::async::detail::Waiter;
    using Got = std::variant<std::monostate, std::optional<T>>;
    for (;;) {
      if (token.is_cancelled()) co_return Got(std::in_place_index<0>);
      {
        std::lock_guard lock(s->mu);
        if (s->value) co_return Got(std::in_place_index<1>, std::exchange(s->value, std::nullopt));
        if (s->sender_done) co_return Got(std::in_place_index<1>, std::nullopt);
      }
      std::optional<CancellationToken::Registration> woken_by_token;
      // Registered before the waiter is published, as recv_for's alarm: a
      // token cancelled meanwhile claims the waiter, which is then not published.
      auto parked = nyx::async::detail::park_in_slot(s, ready, [&](const std::shared_ptr<Waiter>& w) {
        woken_by_token.emplace(token.on_cancel([s, weak = std::weak_ptr<Waiter>(w)] {
          if (auto waiter = weak.lock()) withdraw_and_wake(s, waiter);
        }));
      });
      co_await std::move(parked);
    }
  }

  static boost::asio::awaitable<std::optional<std::optional<T>>> recv_for_impl(
      std::shared_ptr<detail::State<T>> s, std::shared_ptr<Clock> clock, Clock::Duration limit) {
    using nyx::async::detail::Waiter;
    using Got = std::optional<std::optional<T>>;
    const Clock::TimePoint deadline = clock->deadline_after(limit);
    auto ex = co_await boost::asio::this_coro::executor;
    for (;;) {
      {
        // A reply that came with the alarm still wins.
        std::lock_guard lock(s->mu);
        if (s->value) co_return Got(std::exchange(s->value, std::nullopt));
        if (s->sender_done) co_return Got(std::in_place, std::nullopt);
      }
      // The alarm rings only once the deadline has passed, so the clock says
      // whether it was the alarm that woke this wait.
      if (clock->now() >= deadline) co_return std::nullopt;
      std::unique_ptr<Alarm> alarm;
      // The alarm first: once the waiter is published a sender may resume
      // this coroutine, and nothing of its frame is touched after.
      auto parked = nyx::async::detail::park_in_slot(s, ready, [&](const std::shared_ptr<Waiter>& w) {
        alarm = clock->set_alarm(deadline, ex, [s, w] { withdraw_and_wake(s, w); });
      });
      co_await std::move(parked);
    }
  }

  std::shared_ptr<detail::State<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::State<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace nyx::async::oneshot
