/*
 * Gives the current date, either from the system or as a start date plus the time elapsed on a
 * given clock since it was attached.
 */
#include "memory/date_clock.hpp"

#include <chrono>
#include <limits>

#include "base/time/clock.hpp"

namespace nyx::memory {

DateClock DateClock::system() { return DateClock(); }

DateClock DateClock::following(std::shared_ptr<async::Clock> clock, time::Timestamp start) {
  DateClock d;
  // Read before the move below empties `clock`, which must not be null.
  d.anchor_ = clock->now();
  d.clock_ = std::move(clock);
  d.start_ = start;
  return d;
}

time::Timestamp DateClock::now() const {
  if (!clock_) return time::now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->now() - anchor_).count();
  const std::int64_t whole = elapsed / 1'000'000'000;
  // The sum can leave the range 0 to 999,999,999, so one second is carried: 700,000,000 plus 1.5 s
  // elapsed gives 1,200,000,000, stored as 200,000,000 and two seconds in all.
  std::int64_t nanos = static_cast<std::int64_t>(start_.nanos) + elapsed % 1'000'000'000;
  time::Timestamp t = add_seconds(start_, whole);
  if (nanos < 0) {
    nanos += 1'000'000'000;
    t = add_seconds(t, -1);
  } else if (nanos >= 1'000'000'000) {
    nanos -= 1'000'000'000;
    t = add_seconds(t, 1);
  }
  t.nanos = static_cast<std::uint32_t>(nanos);
  return t;
}

time::Timestamp add_seconds(time::Timestamp t, std::int64_t seconds) {
  std::int64_t out;
  if (__builtin_add_overflow(t.seconds, seconds, &out)) {
    out = seconds > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  t.seconds = out;
  return t;
}

}  // namespace nyx::memory
