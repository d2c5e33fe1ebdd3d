#pragma once

// Time as code sees it, injectable so tests never sleep through back-offs.
//
// Code that waits takes a `std::shared_ptr<Clock>` (Clock::real() in
// production). Tests pass a ManualClock and move its time forward:
//
//   auto clock = std::make_shared<ManualClock>();
//   auto h = rt.spawn(retry_with_backoff(clock));
//   clock->wait_for_sleepers(1);   // the task reached its sleep
//   clock->advance(30s);           // and it wakes, with no real waiting
//
// Sleeps are cancellable like any Asio operation. A deadline beyond the
// clock's range saturates: such a sleep never ends on its own.
//
// set_alarm is the callback form of a sleep, for a primitive that wakes its
// own waiter at a deadline without spawning a coroutine to sleep for it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ratio>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace nyx::async {

// A pending set_alarm call; dropping it cancels the call.
class Alarm {
 public:
  virtual ~Alarm() = default;
};

class Clock : public std::enable_shared_from_this<Clock> {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Completes once now() >= deadline.
  virtual boost::asio::awaitable<void> sleep_until(TimePoint deadline) = 0;
  boost::asio::awaitable<void> sleep(Duration d);

  // Calls `ring` once now() >= deadline, from a handler on `ex`'s context
  // (never inline), unless the alarm is dropped first. A ring already under
  // way when the alarm is dropped may still run: it must own what it
  // touches, and must not throw. By default a task on `ex` sleeps on
  // sleep_until; the real clock keeps one timer per context for all alarms.
  virtual std::unique_ptr<Alarm> set_alarm(TimePoint deadline, boost::asio::any_io_executor ex,
                                           std::function<void()> ring);

  // now() + d, saturated to the clock's range.
  TimePoint deadline_after(Duration d) const;

  // The process's steady clock, sleeping on Asio timers.
  static std::shared_ptr<Clock> real();
};

// A host's or model's count of `Period` units (milliseconds by default) as
// the clock's duration. A count past the clock's range saturates to
// Duration::max(): a wait that long never ends on its own.
template <class Period = std::milli>
constexpr Clock::Duration saturating_duration(std::uint64_t count) {
  using Unit = std::chrono::duration<Clock::Duration::rep, Period>;
  static_assert(std::ratio_greater_equal_v<Period, Clock::Duration::period>,
                "counts finer than the clock's tick would lose precision");
  constexpr auto per_unit = std::chrono::duration_cast<Clock::Duration>(Unit(1)).count();
  constexpr auto max_count = static_cast<std::uint64_t>(Clock::Duration::max().count() / per_unit);
  if (count > max_count) return Clock::Duration::max();
  return Clock::Duration(static_cast<Clock::Duration::rep>(count) * per_unit);
}

// A clock that moves only when told to.
class ManualClock final : public Clock {
 public:
  // With `auto_advance`, a sleep does not wait: it moves the clock to its
  // deadline and completes (simple sequential back-off tests). Not suitable
  // when real I/O races a sleep.
  explicit ManualClock(bool auto_advance = false);

  TimePoint now() const override;
  boost::asio::awaitable<void> sleep_until(TimePoint deadline) override;

  // Moves time forward and wakes every sleeper whose deadline has come.
  void advance(Duration d);
  // Moves time to the earliest pending deadline; false when nobody sleeps.
  bool advance_to_next();
  // Number of pending sleeps.
  std::size_t sleepers() const;
  // Blocks the calling (non-runtime) thread until at least `n` sleeps are
  // pending; false when `real_timeout` passes first.
  bool wait_for_sleepers(std::size_t n,
                         std::chrono::milliseconds real_timeout = std::chrono::seconds(10)) const;
  // Blocks until no sleep is pending (the sleeps of abandoned work are gone
  // too); false when `real_timeout` passes first.
  bool wait_for_no_sleepers(std::chrono::milliseconds real_timeout = std::chrono::seconds(10)) const;

 private:
  struct Sleeper;
  static boost::asio::awaitable<void> sleep_impl(std::shared_ptr<ManualClock> self, TimePoint deadline);
  void wake_due();  // with mu_ held

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  TimePoint now_;
  bool auto_advance_;
  std::multimap<TimePoint, std::shared_ptr<Sleeper>> sleepers_;
};

}  // namespace nyx::async
