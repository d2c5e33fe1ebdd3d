#pragma once

// Broadcast channel: every receiver gets its own copy of every value sent
// after it subscribed.
//
//   auto tx = nyx::async::broadcast::channel<Event>(2048);
//   auto rx = tx.subscribe();
//   auto r = co_await rx.recv();
//   if (auto* e = std::get_if<Event>(&r)) ...
//   else if (auto* l = std::get_if<broadcast::Lagged>(&r)) { /* l->skipped values lost */ }
//   else { /* Closed: every sender gone and everything read */ }
//
// The channel holds the last `capacity` values. send() never waits: a value
// sent while a receiver is `capacity` behind overwrites the oldest one, and
// that receiver's next recv() reports Lagged(n) once and then continues from
// the oldest value still held. A send with no receiver drops the value.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/detail/waiter.hpp"

namespace nyx::async::broadcast {

struct Lagged {
  std::uint64_t skipped;
  friend bool operator==(const Lagged&, const Lagged&) = default;
};
struct Closed {
  friend bool operator==(const Closed&, const Closed&) = default;
};
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};

template <class T>
using RecvResult = std::variant<T, Lagged, Closed>;
template <class T>
using TryRecvResult = std::variant<T, Lagged, Closed, Empty>;

namespace detail {

using nyx::async::detail::Waiter;

template <class T>
struct State {
  struct Slot {
    std::uint64_t seq = 0;
    std::optional<T> value;
    std::size_t unread = 0;  // receivers that have still to read it
  };

  explicit State(std::size_t cap) : capacity(cap) {}

  std::mutex mu;
  const std::size_t capacity;
  // Grows with the values sent, up to `capacity`, then wraps: an idle
  // channel costs little however large its capacity.
  std::vector<Slot> ring;
  std::uint64_t tail = 0;  // sequence number of the next value
  std::size_t senders = 1;
  std::size_t receivers = 0;
  std::vector<std::shared_ptr<Waiter>> waiters;

  // With `mu` held.
  std::uint64_t oldest() const { return tail > capacity ? tail - capacity : 0; }

  // With `mu` held: the slot of the next value, the ring grown to reach it.
  Slot& next_slot() {
    if (ring.size() < capacity) {
      if (ring.size() == ring.capacity())
        ring.reserve(std::min(capacity, std::max<std::size_t>(16, 2 * ring.size())));
      ring.emplace_back();
    }
    return ring[tail % capacity];
  }

  // With `mu` held: one step for the receiver at `next`. Empty when it is
  // caught up and senders remain.
  TryRecvResult<T> step(std::uint64_t& next) {
    if (next < tail) {
      if (next < oldest()) {
        std::uint64_t skipped = oldest() - next;
        next = oldest();
        return Lagged{skipped};
      }
      Slot& slot = ring[next % capacity];
      ++next;
      if (--slot.unread == 0) {
        T v = std::move(*slot.value);
        slot.value.reset();
        return v;
      }
      return T(*slot.value);
    }
    if (senders == 0) return Closed{};
    return Empty{};
  }

  // With `mu` held: a receive at `next` would not wait (a value to read, or
  // every sender gone).
  bool receive_ready(std::uint64_t next) const { return next < tail || senders == 0; }

  // With `mu` held: a receiver at `next` leaves.
  void forget_reader(std::uint64_t next) {
    for (std::uint64_t seq = std::max(next, oldest()); seq < tail; ++seq) {
      Slot& slot = ring[seq % capacity];
      if (slot.unread > 0 && --slot.unread == 0) slot.value.reset();
    }
    --receivers;
  }

  // With `mu` held.
  void wake_all() {
    for (auto& w : waiters) {
      if (w->claim()) w->complete();
    }
    waiters.clear();
  }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& o) : s_(o.s_) {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    ++s_->senders;
  }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    if (--s_->senders == 0) s_->wake_all();
  }

  // Queues a copy for every current receiver; returns how many there are
  // (0: the value is dropped).
  std::size_t send(T value) const {
    auto& s = state();
    std::optional<T> overwritten;
    std::lock_guard lock(s->mu);
    if (s->receivers == 0) return 0;
    auto& slot = s->next_slot();
    overwritten.swap(slot.value);
    slot.seq = s->tail++;
    slot.value.emplace(std::move(value));
    slot.unread = s->receivers;
    s->wake_all();
    return s->receivers;
  }

  // A receiver of every value sent from now on.
  Receiver<T> subscribe() const {
    auto& s = state();
    std::lock_guard lock(s->mu);
    ++s->receivers;
    return Receiver<T>(s, s->tail);
  }

  std::size_t receiver_count() const {
    auto& s = state();
    std::lock_guard lock(s->mu);
    return s->receivers;
  }

 private:
  template <class U>
  friend Sender<U> channel(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::State<T>> s) : s_(std::move(s)) {}
  const std::shared_ptr<detail::State<T>>& state() const {
    if (!s_) throw std::logic_error("use of a moved-from broadcast::Sender");
    return s_;
  }
  std::shared_ptr<detail::State<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)), next_(std::exchange(o.next_, nullptr)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
      next_ = std::exchange(o.next_, nullptr);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // The next value, Lagged(n) after falling behind, or Closed once every
  // sender is gone and everything has been read.
  boost::asio::awaitable<RecvResult<T>> recv() { return recv_impl(state(), next_); }

  TryRecvResult<T> try_recv() {
    auto& s = state();
    std::lock_guard lock(s->mu);
    return s->step(*next_);
  }

  // This receiver as a source of until_any_ready: ready when a receive
  // would not wait (a value to read, or every sender gone).
  class ReadySource {
   public:
    bool arm(const std::shared_ptr<detail::Waiter>& w) const {
      std::lock_guard lock(s_->mu);
      if (s_->receive_ready(*next_)) return true;
      s_->waiters.push_back(w);
      return false;
    }
    void disarm(const std::shared_ptr<detail::Waiter>& w) const {
      std::lock_guard lock(s_->mu);
      std::erase(s_->waiters, w);
    }

   private:
    friend class Receiver;
    ReadySource(std::shared_ptr<detail::State<T>> s, std::shared_ptr<std::uint64_t> next)
        : s_(std::move(s)), next_(std::move(next)) {}
    std::shared_ptr<detail::State<T>> s_;
    std::shared_ptr<std::uint64_t> next_;
  };
  ReadySource ready_source() const { return ReadySource(state(), next_); }

 private:
  friend class Sender<T>;
  using State = detail::State<T>;
  Receiver(std::shared_ptr<State> s, std::uint64_t next)
      : s_(std::move(s)), next_(std::make_shared<std::uint64_t>(next)) {}

  const std::shared_ptr<State>& state() const {
    if (!s_) throw std::logic_error("use of a moved-from broadcast::Receiver");
    return s_;
  }
  // The state is moved out before locking: when this handle held the last
  // reference, the lock must not outlive the mutex it guards.
  void release() {
    if (!s_) return;
    auto s = std::move(s_);
    std::lock_guard lock(s->mu);
    s->forget_reader(*next_);
  }

  static boost::asio::awaitable<RecvResult<T>> recv_impl(std::shared_ptr<State> s,
                                                         std::shared_ptr<std::uint64_t> next) {
    for (;;) {
      {
        std::lock_guard lock(s->mu);
        auto r = s->step(*next);
        if (!std::holds_alternative<Empty>(r)) co_return to_recv(std::move(r));
      }
      auto w = std::make_shared<detail::Waiter>();
      auto parked = detail::Waiter::park(
          w, [&](const std::shared_ptr<detail::Waiter>&) { return ReadySource(s, next).arm(w); },
          [s] {
            std::lock_guard lock(s->mu);
            std::erase_if(s->waiters, [](const auto& x) { return x->claimed(); });
          });
      co_await std::move(parked);
    }
  }

  static RecvResult<T> to_recv(TryRecvResult<T>&& r) {
    if (auto* v = std::get_if<T>(&r)) return RecvResult<T>(std::in_place_index<0>, std::move(*v));
    if (auto* l = std::get_if<Lagged>(&r)) return *l;
    return Closed{};
  }

  std::shared_ptr<State> s_;
  // Shared with a pending recv(), which may finish after a move of this receiver.
  std::shared_ptr<std::uint64_t> next_;
};

// A channel holding the last `capacity` (at least 1) values.
template <class T>
Sender<T> channel(std::size_t capacity) {
  if (capacity == 0) throw std::invalid_argument("broadcast channel capacity must be at least 1");
  return Sender<T>(std::make_shared<detail::State<T>>(capacity));
}

}  // namespace nyx::async::broadcast
