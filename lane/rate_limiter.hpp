#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "async/clock.hpp"

namespace nyx::lane {

// At most `max_operations` command starts per `window`.
struct LaneRateLimit {
  std::uint64_t max_operations = 0;
  std::chrono::nanoseconds window{0};
  friend bool operator==(const LaneRateLimit&, const LaneRateLimit&) = default;
};

// A token bucket: full at the start, refilled at max_operations per window.
// Fractions of a token are kept (the refill instant only moves when a whole
// token was added), so slow callers still get tokens on time.
class TokenBucketLimiter {
 public:
  TokenBucketLimiter(LaneRateLimit limit, std::shared_ptr<async::Clock> clock);

  // Takes a token; false when none is left. Never waits.
  bool try_acquire();
  std::uint64_t available() const { return tokens_.load(std::memory_order_acquire); }
  // When try_acquire will next succeed on the clock: now while a token is
  // left, TimePoint::max() when none ever comes.
  async::Clock::TimePoint next_token_at();

 private:
  void refill();

  std::uint64_t capacity_;
  std::atomic<std::uint64_t> tokens_;
  double refill_rate_;  // tokens per second; +inf for a zero-length window
  std::shared_ptr<async::Clock> clock_;
  std::mutex refill_mu_;
  async::Clock::TimePoint last_refill_;
};

using RateLimiter = std::shared_ptr<TokenBucketLimiter>;

inline RateLimiter token_bucket(LaneRateLimit limit,
                                std::shared_ptr<async::Clock> clock = async::Clock::real()) {
  return std::make_shared<TokenBucketLimiter>(limit, std::move(clock));
}

}  // namespace nyx::lane
