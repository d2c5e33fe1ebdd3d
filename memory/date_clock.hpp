#pragma once

#include <memory>

#include "async/clock.hpp"
#include "base/time/timestamp.hpp"

namespace nyx::memory {

// The date that creation times, ages and recency are judged by. In production
// it is the system date; a test gives a fixed start date that moves with a
// ManualClock, so ages of months pass without waiting:
//
//   auto clock = std::make_shared<async::ManualClock>();
//   auto dates = DateClock::following(clock, start);
//   clock->advance(std::chrono::days(100));   // dates.now() == start + 100 days
class DateClock {
 public:
  static DateClock system();
  // `start` at the clock's present reading, then moving as the clock moves.
  static DateClock following(std::shared_ptr<async::Clock> clock, time::Timestamp start);

  time::Timestamp now() const;

 private:
  std::shared_ptr<async::Clock> clock_;  // null: the system date
  async::Clock::TimePoint anchor_{};
  time::Timestamp start_{};
};

// `t` moved by `seconds` (either sign), saturated at the ends of the range.
time::Timestamp add_seconds(time::Timestamp t, std::int64_t seconds);

}  // namespace nyx::memory
