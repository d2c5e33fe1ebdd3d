#include "async/clock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/detail/waiter.hpp"

namespace nyx::async {

namespace {

class RealClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  boost::asio::awaitable<void> sleep_until(TimePoint deadline) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
};

}  // namespace

boost::asio::awaitable<void> Clock::sleep(Duration d) { return sleep_until(deadline_after(d)); }

Clock::TimePoint Clock::deadline_after(Duration d) const {
  TimePoint base = now();
  if (d <= Duration::zero()) return base;
  if (d > TimePoint::max() - base) return TimePoint::max();
  return base + d;
}

std::shared_ptr<Clock> Clock::real() {
  static const std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
  return clock;
}

struct ManualClock::Sleeper : detail::Waiter {};

ManualClock::ManualClock(bool auto_advance)
    : now_(TimePoint{} + std::chrono::hours(1)), auto_advance_(auto_advance) {}

Clock::TimePoint ManualClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

boost::asio::awaitable<void> ManualClock::sleep_until(TimePoint deadline) {
  return sleep_impl(std::static_pointer_cast<ManualClock>(shared_from_this()), deadline);
}

boost::asio::awaitable<void> ManualClock::sleep_impl(std::shared_ptr<ManualClock> self, TimePoint deadline) {
  {
    std::lock_guard lock(self->mu_);
    if (self->auto_advance_ && deadline != TimePoint::max() && deadline > self->now_) self->now_ = deadline;
    if (deadline <= self->now_) co_return;
  }
  auto w = std::make_shared<Sleeper>();
  auto parked = detail::Waiter::park(
      w,
      [&](const std::shared_ptr<detail::Waiter>&) {
        std::lock_guard lock(self->mu_);
        if (deadline <= self->now_) return true;
        self->sleepers_.emplace(deadline, w);
        self->changed_.notify_all();
        return false;
      },
      [self] {
        std::lock_guard lock(self->mu_);
        std::erase_if(self->sleepers_, [](const auto& kv) { return kv.second->claimed(); });
        self->changed_.notify_all();
      });
  co_await std::move(parked);
}

void ManualClock::wake_due() {
  while (!sleepers_.empty() && sleepers_.begin()->first <= now_) {
    auto w = std::move(sleepers_.begin()->second);
    sleepers_.erase(sleepers_.begin());
    if (w->claim()) w->complete();
  }
  changed_.notify_all();
}

void ManualClock::advance(Duration d) {
  std::lock_guard lock(mu_);
  if (d > Duration::zero()) now_ = (d > TimePoint::max() - now_) ? TimePoint::max() : now_ + d;
  wake_due();
}

bool ManualClock::advance_to_next() {
  std::lock_guard lock(mu_);
  if (sleepers_.empty()) return false;
  if (sleepers_.begin()->first > now_) now_ = sleepers_.begin()->first;
  wake_due();
  return true;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mu_);
  return sleepers_.size();
}

bool ManualClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds real_timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, real_timeout, [&] { return sleepers_.size() >= n; });
}

bool ManualClock::wait_for_no_sleepers(std::chrono::milliseconds real_timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, real_timeout, [&] { return sleepers_.empty(); });
}

}  // namespace nyx::async
