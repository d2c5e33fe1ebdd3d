/*
 * Implements real time on Asio timers and manual time on a mutex-guarded map of parked sleepers.
 * Real alarms on one context share an AlarmQueue, whose single timer follows the earliest
 * deadline; the default set_alarm() instead spawns a task that sleeps and then rings. Manual
 * sleeps wait in deadline order until advance() or advance_to_next() moves the time and wakes
 * those due. Both kinds change their maps under a lock, and the alarm queue runs its callbacks
 * after releasing it.
 */
#include "async/clock.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/detail/context_shared.hpp"
#include "async/detail/waiter.hpp"
#include "async/task.hpp"

namespace nyx::async {

namespace {

// The real clock's alarms on one execution context, on a single timer set to the
// earliest deadline. A timer per alarm would cost a cancellation on nearly
// every alarm (the reply usually comes first), and each cancellation queues
// the aborted wait on the pool, waking an idle worker for nothing. Here a
// dropped alarm only leaves the map; the timer may then fire early once and
// is set again.
class AlarmQueue : public std::enable_shared_from_this<AlarmQueue> {
 public:
  // Shared by the map and the alarm handle. `pos` is valid only while `queued` is true; both, and
  // `ring`, change under the queue's mutex once the entry is in the map.
  struct Entry {
    std::function<void()> ring;
    std::multimap<Clock::TimePoint, std::shared_ptr<Entry>>::iterator pos;
    bool queued = false;
  };

  explicit AlarmQueue(const Executor& ex) : timer_(std::in_place, ex) {}

  std::shared_ptr<Entry> add(Clock::TimePoint deadline, std::function<void()> ring) {
    auto entry = std::make_shared<Entry>();
    entry->ring = std::move(ring);
    std::lock_guard lock(mu_);
    if (!timer_) return entry;  // the context is shutting down: nothing rings
    entry->pos = entries_.emplace(deadline, entry);
    entry->queued = true;
    // Only an earlier deadline moves the timer. With it set for 50 ms, an alarm at 80 ms just
    // joins the map, while one at 20 ms sets it again.
    if (!armed_ || deadline < *armed_) arm(deadline);
    return entry;
  }

  void remove(const std::shared_ptr<Entry>& entry) {
    std::function<void()> dropped;  // released after the lock
    std::lock_guard lock(mu_);
    // fire() or close() may have taken the entry out already, which leaves `pos` dangling, so
    // erasing it again would be undefined behaviour.
    if (!entry->queued) return;
    entries_.erase(entry->pos);
    entry->queued = false;
    dropped = std::move(entry->ring);
  }

  // The context's shutdown, before its timer service goes.
  void close() {
    // Both locals are declared before the lock and so destroyed after it is released: callbacks
    // may own objects whose destructors drop other alarms, and remove() takes this same mutex.
    std::multimap<Clock::TimePoint, std::shared_ptr<Entry>> dropped;
    std::optional<boost::asio::steady_timer> timer;
    std::lock_guard lock(mu_);
    for (auto& [deadline, entry] : entries_) entry->queued = false;
    dropped.swap(entries_);
    timer.swap(timer_);
  }

 private:
  // With mu_ held.
  void arm(Clock::TimePoint deadline) {
    armed_ = deadline;
    timer_->expires_at(deadline);  // cancels a wait set for later
    // The handler owns a reference to the queue, keeping it alive while the wait is pending. A
    // wait replaced by a new deadline ends with an error and is ignored.
    timer_->async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->fire();
    });
  }

  // Tolerates running early, as happens when the alarm it was set for has been dropped: nothing is
  // due, and the timer is set for the earliest entry left.
  void fire() {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mu_);
      armed_.reset();
      if (!timer_) return;
      const auto now = std::chrono::steady_clock::now();
      while (!entries_.empty() && entries_.begin()->first <= now) {
        auto entry = std::move(entries_.begin()->second);
        entries_.erase(entries_.begin());
        entry->queued = false;
        due.push_back(std::move(entry->ring));
      }
      if (!entries_.empty()) arm(entries_.begin()->first);
    }
    // Run without the lock, so a callback may set or drop alarms on this queue without
    // deadlocking.
    for (auto& ring : due) ring();
  }

  std::mutex mu_;
  std::multimap<Clock::TimePoint, std::shared_ptr<Entry>> entries_;
  std::optional<Clock::TimePoint> armed_;           // the deadline the timer waits for
  std::optional<boost::asio::steady_timer> timer_;  // gone once the context shuts down
};

struct QueuedAlarm final : Alarm {
  QueuedAlarm(std::shared_ptr<AlarmQueue> q, std::shared_ptr<AlarmQueue::Entry> e)
      : queue(std::move(q)), entry(std::move(e)) {}
  // Prevents a ring still in the queue; one that fire() has already collected will run regardless.
  ~QueuedAlarm() override { queue->remove(entry); }
  std::shared_ptr<AlarmQueue> queue;
  std::shared_ptr<AlarmQueue::Entry> entry;
};

class RealClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  boost::asio::awaitable<void> sleep_until(TimePoint deadline) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  std::unique_ptr<Alarm> set_alarm(TimePoint deadline, boost::asio::any_io_executor ex,
                                   std::function<void()> ring) override {
    Executor pool = detail::pool_executor(ex);
    auto queue = detail::context_shared<AlarmQueue, &AlarmQueue::close>(pool);
    auto entry = queue->add(deadline, std::move(ring));
    return std::make_unique<QueuedAlarm>(std::move(queue), std::move(entry));
  }
};

// Dropping the handle aborts the sleep.
struct TaskAlarm final : Alarm {
  explicit TaskAlarm(JoinHandle<void> task) : sleeper(std::move(task)) {}
  JoinHandle<void> sleeper;
};

// Parameters are held by value because the coroutine outlives the set_alarm() call that made it.
// If the sleep is aborted, the exception skips the ring.
Awaitable<void> ring_after_sleep(std::shared_ptr<Clock> clock, Clock::TimePoint deadline,
                                 std::function<void()> ring) {
  co_await clock->sleep_until(deadline);
  ring();
}

}  // namespace

std::unique_ptr<Alarm> Clock::set_alarm(TimePoint deadline, boost::asio::any_io_executor ex,
                                        std::function<void()> ring) {
  auto sleeper = ring_after_sleep(shared_from_this(), deadline, std::move(ring));
  return std::make_unique<TaskAlarm>(spawn(ex, std::move(sleeper)));
}

boost::asio::awaitable<void> Clock::sleep(Duration d) { return sleep_until(deadline_after(d)); }

Clock::TimePoint Clock::deadline_after(Duration d) const {
  TimePoint base = now();
  if (d <= Duration::zero()) return base;
  // Compares against the room left, since computing base + d first could overflow. With 10 ticks
  // left, a d of 20 gives TimePoint::max().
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
  // Passes an owning pointer to a static coroutine, so the clock lives as long as the sleep; a
  // member coroutine would hold only `this`.
  return sleep_impl(std::static_pointer_cast<ManualClock>(shared_from_this()), deadline);
}

boost::asio::awaitable<void> ManualClock::sleep_impl(std::shared_ptr<ManualClock> self, TimePoint deadline) {
  {
    std::lock_guard lock(self->mu_);
    // A deadline of TimePoint::max() is excluded, so an endless sleep parks instead of throwing
    // the clock to the end of its range.
    if (self->auto_advance_ && deadline != TimePoint::max() && deadline > self->now_) self->now_ = deadline;
    if (deadline <= self->now_) co_return;
  }
  auto w = std::make_shared<Sleeper>();
  auto parked = detail::Waiter::park(
      w,
      [&](const std::shared_ptr<detail::Waiter>&) {
        std::lock_guard lock(self->mu_);
        // Checked again because time may have advanced since the first check released the lock.
        // Otherwise the sleeper would join the map after its wake-up had passed and wait for
        // another advance.
        if (deadline <= self->now_) return true;
        self->sleepers_.emplace(deadline, w);
        self->changed_.notify_all();
        return false;
      },
      [self] {
        std::lock_guard lock(self->mu_);
        // wake_due() erases a sleeper before claiming it, so this removes those claimed some other
        // way. The notification lets wait_for_no_sleepers() see the map become empty.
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
  // A zero or negative step leaves the time alone, so the clock never runs backwards; a step past
  // the range stops at its end.
  if (d > Duration::zero()) now_ = (d > TimePoint::max() - now_) ? TimePoint::max() : now_ + d;
  wake_due();
}

bool ManualClock::advance_to_next() {
  std::lock_guard lock(mu_);
  if (sleepers_.empty()) return false;
  if (sleepers_.begin()->first > now_) now_ = sleepers_.begin()->first;
  // Wakes everyone due, not just the first: with sleepers at 5 s, 5 s and 9 s ahead, one call
  // moves 5 s and wakes two.
  wake_due();
  return true;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mu_);
  return sleepers_.size();
}

bool ManualClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds real_timeout) const {
  std::unique_lock lock(mu_);
  // The count is tested under the lock before blocking, so sleeps that are already pending return
  // at once. The timeout runs on real time, not this clock's.
  return changed_.wait_for(lock, real_timeout, [&] { return sleepers_.size() >= n; });
}

bool ManualClock::wait_for_no_sleepers(std::chrono::milliseconds real_timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, real_timeout, [&] { return sleepers_.empty(); });
}

}  // namespace nyx::async
