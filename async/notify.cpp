/*
 * Notifiers and waits meet in one shared State, whose fields are used only under its mutex. A wait
 * returns at once if the generation moved or a permit is stored, and otherwise queues a Waiter.
 * Whoever claims that Waiter decides how the wait ends.
 */
#include "async/notify.hpp"

#include <deque>
#include <mutex>

#include "async/detail/waiter.hpp"

namespace nyx::async {

struct Notify::State {
  std::mutex mu;
  std::uint64_t generation = 0;  // count of notify_waiters() calls
  bool permit = false;
  std::deque<std::shared_ptr<detail::Waiter>> waiters;
};

Notify::Notify() : s_(std::make_shared<State>()) {}

void Notify::notify_one() {
  std::lock_guard lock(s_->mu);
  while (!s_->waiters.empty()) {
    auto w = std::move(s_->waiters.front());
    s_->waiters.pop_front();
    // A failed claim means this wait has already ended, so the notification goes to the next
    // waiter or becomes the permit.
    if (w->claim()) {
      w->complete();
      return;
    }
  }
  s_->permit = true;
}

void Notify::notify_waiters() {
  std::lock_guard lock(s_->mu);
  ++s_->generation;
  for (auto& w : s_->waiters) {
    if (w->claim()) w->complete();
  }
  s_->waiters.clear();
}

Notify::Notified Notify::notified() {
  std::lock_guard lock(s_->mu);
  return Notified(s_, s_->generation);
}

boost::asio::awaitable<void> Notify::Notified::wait() { return wait_impl(s_, generation_); }

boost::asio::awaitable<void> Notify::Notified::wait_impl(std::shared_ptr<State> s, std::uint64_t generation) {
  {
    std::lock_guard lock(s->mu);
    if (s->generation != generation) co_return;
    if (s->permit) {
      s->permit = false;
      co_return;
    }
  }
  auto w = std::make_shared<detail::Waiter>();
  auto parked = detail::Waiter::park(
      w,
      [&](const std::shared_ptr<detail::Waiter>&) {
        std::lock_guard lock(s->mu);
        // Checked again because a notification made after the first check released the lock found
        // no waiter here and would be missed.
        if (s->generation != generation) return true;
        if (s->permit) {
          s->permit = false;
          return true;
        }
        s->waiters.push_back(w);
        return false;
      },
      [s] {
        std::lock_guard lock(s->mu);
        std::erase_if(s->waiters, [](const auto& x) { return x->claimed(); });
      });
  co_await std::move(parked);
}

}  // namespace nyx::async
