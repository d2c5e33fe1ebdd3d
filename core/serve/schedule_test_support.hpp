#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "async/clock.hpp"
#include "base/time/rfc3339.hpp"
#include "core/host_env/host_env.hpp"
#include "core/serve/schedule.hpp"

namespace nyx::serve {

// A wall clock that reads a manual clock from a fixed UTC start, so moving
// the manual clock moves both the fire times and the sleeps.
class ManualWallClock final : public host_env::Clock {
 public:
  ManualWallClock(std::shared_ptr<async::ManualClock> timer, std::string_view start_rfc3339)
      : timer_(std::move(timer)),
        origin_(timer_->now()),
        start_ms_(time::parse_rfc3339(start_rfc3339).to_millis()) {}

  std::string debug_name() const override { return "ManualWallClock"; }
  std::uint64_t now_ms() const override {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(timer_->now() - origin_);
    return static_cast<std::uint64_t>(start_ms_ + elapsed.count());
  }

 private:
  std::shared_ptr<async::ManualClock> timer_;
  async::Clock::TimePoint origin_;
  std::int64_t start_ms_;
};

inline ScheduleClocks manual_schedule_clocks(const std::shared_ptr<async::ManualClock>& timer,
                                             std::string_view start_rfc3339) {
  return {std::make_shared<ManualWallClock>(timer, start_rfc3339), timer};
}

}  // namespace nyx::serve
