/*
 * Counts permits in a State that the semaphore, its permits and its pending acquires share,
 * guarded by one mutex. An acquire takes permits at once only when enough are free and nobody is
 * queued; otherwise it parks a waiter at the back. Returned permits and cancelled waits both lead
 * to grant(), which serves the queue from the front.
 */
#include "async/semaphore.hpp"

#include <deque>
#include <mutex>

#include "async/detail/waiter.hpp"

namespace nyx::async {

struct Semaphore::State {
  struct Acquire : detail::Waiter {
    explicit Acquire(std::size_t want) : n(want) {}
    std::size_t n;
  };

  std::mutex mu;
  std::size_t permits = 0;
  std::deque<std::shared_ptr<Acquire>> queue;

  // With `mu` held: serves queued waiters in order while permits last.
  void grant() {
    while (!queue.empty()) {
      auto& w = queue.front();
      if (w->claimed()) {  // cancelled
        queue.pop_front();
        continue;
      }
      // Stopping at the head keeps arrival order: with 1 permit free and queued wants of 5 and 1,
      // neither is served.
      if (permits < w->n) return;
      // A cancellation may claim the waiter after the check above, so permits are deducted only
      // when this claim wins.
      if (w->claim()) {
        permits -= w->n;
        w->complete();
      }
      queue.pop_front();
    }
  }

  void release(std::size_t n) {
    std::lock_guard lock(mu);
    permits += n;
    grant();
  }
};

Semaphore::Semaphore(std::size_t permits) : s_(std::make_shared<State>()) { s_->permits = permits; }

Semaphore::Permit::Permit(Permit&& o) noexcept : s_(std::move(o.s_)), n_(std::exchange(o.n_, 0)) {}

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& o) noexcept {
  if (this != &o) {
    release();
    s_ = std::move(o.s_);
    n_ = std::exchange(o.n_, 0);
  }
  return *this;
}

Semaphore::Permit::~Permit() { release(); }

void Semaphore::Permit::release() {
  // A moved-from, forgotten or already released permit has a count of 0, so destroying it gives
  // nothing back.
  if (s_ && n_ > 0) s_->release(n_);
  s_.reset();
  n_ = 0;
}

void Semaphore::Permit::forget() {
  s_.reset();
  n_ = 0;
}

boost::asio::awaitable<Semaphore::Permit> Semaphore::acquire(std::size_t n) { return acquire_impl(s_, n); }

boost::asio::awaitable<Semaphore::Permit> Semaphore::acquire_impl(std::shared_ptr<State> s, std::size_t n) {
  {
    std::lock_guard lock(s->mu);
    if (s->queue.empty() && s->permits >= n) {
      s->permits -= n;
      co_return Permit(s, n);
    }
  }
  auto w = std::make_shared<State::Acquire>(n);
  auto parked = detail::Waiter::park(
      w,
      [&](const std::shared_ptr<detail::Waiter>&) {
        std::lock_guard lock(s->mu);
        // Permits may have come back since the first check. Testing again under the lock that also
        // queues the waiter leaves no gap in which a release could miss it.
        if (s->queue.empty() && s->permits >= n) {
          s->permits -= n;
          return true;
        }
        s->queue.push_back(w);
        return false;
      },
      [s] {
        // Leaving the head of the queue may let the next waiters through.
        std::lock_guard lock(s->mu);
        std::erase_if(s->queue, [](const auto& x) { return x->claimed(); });
        s->grant();
      });
  co_await std::move(parked);
  co_return Permit(s, n);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire(std::size_t n) {
  std::lock_guard lock(s_->mu);
  if (!s_->queue.empty() || s_->permits < n) return std::nullopt;
  s_->permits -= n;
  return Permit(s_, n);
}

void Semaphore::add_permits(std::size_t n) { s_->release(n); }

std::size_t Semaphore::available_permits() const {
  std::lock_guard lock(s_->mu);
  return s_->permits;
}

}  // namespace nyx::async
