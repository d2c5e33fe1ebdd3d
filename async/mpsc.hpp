#pragma once

// Bounded multi-producer, single-consumer channel with back-pressure.
//
//   auto [tx, rx] = nyx::async::mpsc::channel<Chunk>(64);
//   if (!co_await tx.send(chunk)) { /* receiver gone; the chunk is given back */ }
//   while (auto chunk = co_await rx.recv()) { ... }   // nullopt: every sender dropped
//
// A send waits while `capacity` items are buffered; waiting senders are served
// in FIFO order. Dropping (or close()-ing) the receiver makes every pending and
// later send fail with its value given back; dropping the last sender ends the
// receiver's stream once the buffer is drained. Senders can await the
// receiver's departure with closed(), or have it cancel a token.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/circular_buffer.hpp>

#include "async/cancellation_token.hpp"
#include "async/detail/random_choice.hpp"
#include "async/detail/waiter.hpp"

namespace nyx::async::mpsc {

enum class SendStatus { Sent, Full, Closed };

template <class T>
struct SendResult {
  SendStatus status;
  std::optional<T> value;  // the value, given back when it was not sent

  explicit operator bool() const { return status == SendStatus::Sent; }
};

enum class RecvStatus { Received, Empty, Closed };

// Which wins a receive raced against a token when both are ready at once.
enum class Ties { Token, Random };

template <class T>
struct TryRecvResult {
  RecvStatus status;
  std::optional<T> value;  // set when Received
};

namespace detail {

using nyx::async::detail::Waiter;

template <class T>
struct State {
  struct SendWaiter : Waiter {
    std::optional<T> value;
    bool closed = false;
  };

  explicit State(std::size_t cap) : capacity(cap), buffer(std::min<std::size_t>(cap, kFirstSlots)) {}

  std::mutex mu;
  const std::size_t capacity;
  // A ring that grows to `capacity` as it fills (a deque of large items would
  // allocate a block per item) and keeps its room once grown: a ring that
  // shrank when emptied would move every value again on each burst, and a
  // bounded channel may hold `capacity` values at any time anyway.
  boost::circular_buffer<T> buffer;
  static constexpr std::size_t kFirstSlots = 8;

  // With `mu` held and room for one value (has_room or a waiting sender's turn).
  void push(T&& value) {
    assert(buffer.size() < capacity);  // a full ring would overwrite its oldest value
    if (buffer.full()) buffer.set_capacity(std::min(capacity, 2 * buffer.capacity()));
    buffer.push_back(std::move(value));
  }
  std::size_t senders = 1;
  bool receiver_closed = false;
  std::shared_ptr<Waiter> recv_waiter;
  std::deque<std::shared_ptr<SendWaiter>> send_waiters;
  std::vector<std::shared_ptr<Waiter>> closed_waiters;
  std::vector<CancellationToken> close_tokens;

  // With `mu` held.
  void wake_receiver() {
    if (recv_waiter && recv_waiter->claim()) recv_waiter->complete();
    recv_waiter.reset();
  }

  // With `mu` held: a receive would not wait (a value is queued, or none will come).
  bool receive_ready() const { return !buffer.empty() || senders == 0 || receiver_closed; }

  // With `mu` held: forgets the parked receive `w` when it gave up.
  void unpark_receiver(const std::shared_ptr<Waiter>& w) {
    if (recv_waiter == w) recv_waiter.reset();
  }

  // With `mu` held: room for one value and nobody queued before it.
  bool has_room() const { return send_waiters.empty() && buffer.size() < capacity; }

  // With `mu` held: takes the oldest value and moves the first waiting sender's
  // value into the freed place.
  std::optional<T> take() {
    if (buffer.empty()) return std::nullopt;
    std::optional<T> v(std::move(buffer.front()));
    buffer.pop_front();
    admit_waiting_senders();
    return v;
  }

  // With `mu` held: take() up to `max` times into `out`, the freed places
  // refilled from waiting senders as it goes; how many were taken.
  std::size_t take_into(std::vector<T>& out, std::size_t max) {
    std::size_t taken = 0;
    while (taken < max && !buffer.empty()) {
      const std::size_t n = std::min(max - taken, buffer.size());
      // Room first: a failed allocation must come before any value is moved out.
      out.reserve(out.size() + n);
      for (std::size_t i = 0; i < n; ++i) out.push_back(std::move(buffer[i]));
      buffer.erase_begin(n);
      taken += n;
      admit_waiting_senders();
    }
    return taken;
  }

  // With `mu` held: moves the values of waiting senders, first come first,
  // into the room there is.
  void admit_waiting_senders() {
    while (!send_waiters.empty() && buffer.size() < capacity) {
      auto w = std::move(send_waiters.front());
      send_waiters.pop_front();
      if (!w->claim()) continue;  // its send was cancelled
      push(std::move(*w->value));
      w->value.reset();
      w->complete();
    }
  }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lock(s_->mu);
      ++s_->senders;
    }
  }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { release(); }

  // Waits for room, then queues `value`. Fails (value given back) when the
  // receiver is gone, also while waiting.
  boost::asio::awaitable<SendResult<T>> send(T value) const { return send_impl(state(), std::move(value)); }

  // Queues `value` if there is room now.
  SendResult<T> try_send(T value) const {
    auto s = state();
    std::lock_guard lock(s->mu);
    if (s->receiver_closed) return {SendStatus::Closed, std::move(value)};
    if (!s->has_room()) return {SendStatus::Full, std::move(value)};
    s->push(std::move(value));
    s->wake_receiver();
    return {SendStatus::Sent, std::nullopt};
  }

  // Completes when the receiver is gone (at once if it is).
  boost::asio::awaitable<void> closed() const { return closed_impl(state()); }

  // Cancels `token` when the receiver goes (at once if it is gone): a token
  // raced in a select costs less than a closed() source.
  void cancel_on_close(CancellationToken token) const {
    auto s = state();
    {
      std::lock_guard lock(s->mu);
      if (!s->receiver_closed) {
        s->close_tokens.push_back(std::move(token));
        return;
      }
    }
    token.cancel();
  }

  bool is_closed() const {
    auto s = state();
    std::lock_guard lock(s->mu);
    return s->receiver_closed;
  }

  // Drops this sender now (as its destruction would).
  void reset() { release(); }

 private:
  friend class Receiver<T>;
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity);
  using State = detail::State<T>;

  explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}

  const std::shared_ptr<State>& state() const {
    if (!s_) throw std::logic_error("use of a dropped mpsc::Sender");
    return s_;
  }

  void release() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      if (--s_->senders == 0) s_->wake_receiver();
    }
    s_.reset();
  }

  static boost::asio::awaitable<SendResult<T>> send_impl(std::shared_ptr<State> s, T value) {
    {
      std::lock_guard lock(s->mu);
      if (s->receiver_closed) co_return SendResult<T>{SendStatus::Closed, std::move(value)};
      if (s->has_room()) {
        s->push(std::move(value));
        s->wake_receiver();
        co_return SendResult<T>{SendStatus::Sent, std::nullopt};
      }
    }
    auto w = std::make_shared<typename State::SendWaiter>();
    w->value.emplace(std::move(value));
    auto parked = detail::Waiter::park(
        w,
        [&](const std::shared_ptr<detail::Waiter>&) {
          std::lock_guard lock(s->mu);
          if (s->receiver_closed) {
            w->closed = true;
            return true;
          }
          if (s->has_room()) {
            s->push(std::move(*w->value));
            w->value.reset();
            s->wake_receiver();
            return true;
          }
          s->send_waiters.push_back(w);
          return false;
        },
        [s, weak = std::weak_ptr<typename State::SendWaiter>(w)] {
          std::lock_guard lock(s->mu);
          std::erase_if(s->send_waiters, [&](const auto& x) { return x == weak.lock(); });
        });
    co_await std::move(parked);
    if (w->closed) co_return SendResult<T>{SendStatus::Closed, std::move(w->value)};
    co_return SendResult<T>{SendStatus::Sent, std::nullopt};
  }

  static boost::asio::awaitable<void> closed_impl(std::shared_ptr<State> s) {
    {
      std::lock_guard lock(s->mu);
      if (s->receiver_closed) co_return;
    }
    auto w = std::make_shared<detail::Waiter>();
    auto parked = detail::Waiter::park(
        w,
        [&](const std::shared_ptr<detail::Waiter>&) {
          std::lock_guard lock(s->mu);
          if (s->receiver_closed) return true;
          s->closed_waiters.push_back(w);
          return false;
        },
        [s] {
          std::lock_guard lock(s->mu);
          std::erase_if(s->closed_waiters, [](const auto& x) { return x->claimed(); });
        });
    co_await std::move(parked);
  }

  std::shared_ptr<State> s_;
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
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // The next value; nullopt once every sender is gone (or close() was called)
  // and the buffer is drained.
  boost::asio::awaitable<std::optional<T>> recv() { return recv_impl(state()); }

  // recv() raced against `token`, as select_biased(token, rx.recv()) (or
  // select_random with Ties::Random) would: index 0 once the token is
  // cancelled, else recv()'s result. The token wakes the parked receive
  // through a callback, so no source is spawned and nothing is aborted.
  boost::asio::awaitable<std::variant<std::monostate, std::optional<T>>> recv(CancellationToken token,
                                                                              Ties ties = Ties::Token) {
    return recv_or_cancelled(state(), std::move(token), ties);
  }

  TryRecvResult<T> try_recv() {
    auto s = state();
    std::lock_guard lock(s->mu);
    if (auto v = s->take()) return {RecvStatus::Received, std::move(v)};
    if (s->senders == 0 || s->receiver_closed) return {RecvStatus::Closed, std::nullopt};
    return {RecvStatus::Empty, std::nullopt};
  }

  // try_recv() up to `max` (at least 1) times under one lock, the values
  // appended to `out`: Received when it took any, else Empty or Closed as
  // try_recv says.
  RecvStatus try_recv_many(std::vector<T>& out, std::size_t max) {
    const auto& s = state();
    std::lock_guard lock(s->mu);
    if (s->take_into(out, max) > 0) return RecvStatus::Received;
    if (s->senders == 0 || s->receiver_closed) return RecvStatus::Closed;
    return RecvStatus::Empty;
  }

  // This receiver as a source of until_any_ready: ready when a receive
  // would not wait (a value is queued, or none will come).
  class ReadySource {
   public:
    bool arm(const std::shared_ptr<detail::Waiter>& w) const {
      std::lock_guard lock(s_->mu);
      if (s_->receive_ready()) return true;
      s_->recv_waiter = w;
      return false;
    }
    void disarm(const std::shared_ptr<detail::Waiter>& w) const {
      std::lock_guard lock(s_->mu);
      s_->unpark_receiver(w);
    }

   private:
    friend class Receiver;
    explicit ReadySource(std::shared_ptr<detail::State<T>> s) : s_(std::move(s)) {}
    std::shared_ptr<detail::State<T>> s_;
  };
  ReadySource ready_source() const { return ReadySource(state()); }

  // Refuses further sends (pending ones fail); buffered values can still be received.
  void close() {
    auto s = state();
    std::vector<CancellationToken> tokens;
    {
      std::lock_guard lock(s->mu);
      if (s->receiver_closed) return;
      s->receiver_closed = true;
      // A receive parked on the state (a readiness wait among them) now would not wait.
      s->wake_receiver();
      for (auto& w : s->send_waiters) {
        if (!w->claim()) continue;
        w->closed = true;
        w->complete();
      }
      s->send_waiters.clear();
      for (auto& w : s->closed_waiters) {
        if (w->claim()) w->complete();
      }
      s->closed_waiters.clear();
      tokens.swap(s->close_tokens);
    }
    // Outside the lock: a token's callbacks run inline and may use the channel.
    for (auto& t : tokens) t.cancel();
  }

  // Number of buffered values.
  std::size_t size() const {
    auto s = state();
    std::lock_guard lock(s->mu);
    return s->buffer.size();
  }

  // Number of sends waiting for room: how far back-pressure reaches.
  std::size_t waiting_senders() const {
    auto s = state();
    std::lock_guard lock(s->mu);
    return s->send_waiters.size();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity);
  using State = detail::State<T>;

  explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}

  const std::shared_ptr<State>& state() const {
    if (!s_) throw std::logic_error("use of a moved-from mpsc::Receiver");
    return s_;
  }

  void release() {
    if (!s_) return;
    close();
    boost::circular_buffer<T> dropped;
    {
      std::lock_guard lock(s_->mu);
      dropped.swap(s_->buffer);
    }
    s_.reset();
  }

  static boost::asio::awaitable<std::optional<T>> recv_impl(std::shared_ptr<State> s) {
    for (;;) {
      {
        std::lock_guard lock(s->mu);
        if (auto v = s->take()) co_return v;
        if (s->senders == 0 || s->receiver_closed) co_return std::nullopt;
      }
      auto w = std::make_shared<detail::Waiter>();
      auto parked = detail::Waiter::park(
          w, [&](const std::shared_ptr<detail::Waiter>&) { return ReadySource(s).arm(w); },
          [s, weak = std::weak_ptr<detail::Waiter>(w)] { ReadySource(s).disarm(weak.lock()); });
      co_await std::move(parked);
    }
  }

  static boost::asio::awaitable<std::variant<std::monostate, std::optional<T>>> recv_or_cancelled(
      std::shared_ptr<State> s, CancellationToken token, Ties ties) {
    using Result = std::variant<std::monostate, std::optional<T>>;
    for (;;) {
      const bool cancelled = token.is_cancelled();
      {
        std::lock_guard lock(s->mu);
        if (s->receive_ready() && (!cancelled || (ties == Ties::Random && async::detail::coin_flip()))) {
          co_return Result(std::in_place_index<1>, s->take());
        }
      }
      if (cancelled) co_return Result(std::in_place_index<0>);
      auto w = std::make_shared<detail::Waiter>();
      // Registered once the waiter is armed: a token cancelled meanwhile
      // runs the callback at once, which then completes the armed waiter.
      std::optional<CancellationToken::Registration> woken_by_token;
      auto parked = detail::Waiter::park(
          w,
          [&](const std::shared_ptr<detail::Waiter>&) {
            if (ReadySource(s).arm(w)) return true;
            woken_by_token.emplace(token.on_cancel([s, weak = std::weak_ptr<detail::Waiter>(w)] {
              auto waiter = weak.lock();
              if (!waiter) return;
              ReadySource(s).disarm(waiter);
              if (waiter->claim()) waiter->complete();
            }));
            return false;
          },
          [s, weak = std::weak_ptr<detail::Waiter>(w)] { ReadySource(s).disarm(weak.lock()); });
      co_await std::move(parked);
    }
  }

  std::shared_ptr<State> s_;
};

// A channel holding up to `capacity` (at least 1) values.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  if (capacity == 0) throw std::invalid_argument("mpsc channel capacity must be at least 1");
  auto s = std::make_shared<detail::State<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace nyx::async::mpsc
