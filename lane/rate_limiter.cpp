/*
 * Refills the bucket lazily: no timer runs, and both try_acquire() and next_token_at() first turn
 * the time since the last refill into whole tokens. The refill instant is guarded by refill_mu_,
 * while the token count is atomic because takers change it without that mutex.
 */
#include "lane/rate_limiter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/numeric/saturating.hpp"

namespace nyx::lane {
namespace {

// NaN gives 0 and anything past the range the largest count.
std::uint64_t saturating_count(double v) {
  if (!(v > 0)) return 0;
  // The literal rounds to 2^64 as a double, and casting a value that large to 64 bits would be
  // undefined.
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

}  // namespace

TokenBucketLimiter::TokenBucketLimiter(LaneRateLimit limit, std::shared_ptr<async::Clock> clock)
    : capacity_(limit.max_operations),
      tokens_(limit.max_operations),
      refill_rate_(static_cast<double>(limit.max_operations) /
                   std::chrono::duration<double>(limit.window).count()),
      clock_(std::move(clock)),
      last_refill_(clock_->now()) {}

void TokenBucketLimiter::refill() {
  std::lock_guard lock(refill_mu_);
  const auto now = clock_->now();
  const double elapsed = std::chrono::duration<double>(now - last_refill_).count();
  // Also keeps an infinite rate from being multiplied by zero, which would give NaN.
  if (!(elapsed > 0)) return;
  const std::uint64_t added = saturating_count(refill_rate_ * elapsed);
  if (added < 1) return;
  std::uint64_t current = tokens_.load(std::memory_order_acquire);
  // A failed exchange reloads current, so the sum is recomputed and a token taken meanwhile is not
  // given back.
  while (!tokens_.compare_exchange_weak(current, std::min(capacity_, numeric::saturating_add(current, added)),
                                        std::memory_order_acq_rel)) {
  }
  last_refill_ = now;
}

bool TokenBucketLimiter::try_acquire() {
  refill();
  std::uint64_t current = tokens_.load(std::memory_order_acquire);
  // The count is rechecked after each lost race, so it cannot drop below zero.
  while (current > 0) {
    if (tokens_.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

async::Clock::TimePoint TokenBucketLimiter::next_token_at() {
  refill();
  if (available() > 0) return clock_->now();
  if (!(refill_rate_ > 0)) return async::Clock::TimePoint::max();
  // The shortest wait whose refill adds a whole token, computed as refill()
  // counts it so that a wake-up at the deadline always finds the token.
  const auto adds_a_token = [&](async::Clock::Duration d) {
    return d > async::Clock::Duration::zero() &&
           saturating_count(refill_rate_ * std::chrono::duration<double>(d).count()) >= 1;
  };
  // At 3 tokens per second this is 333333334 ns. An infinite rate gives 0, which is raised to 1 ns
  // below.
  const double ns = std::ceil(1e9 / refill_rate_);
  // Stays under the int64 limit of about 9.22e18, so the cast below is defined.
  if (!(ns < 9e18)) return async::Clock::TimePoint::max();
  auto wait = std::chrono::duration_cast<async::Clock::Duration>(
      std::chrono::nanoseconds(std::max<std::int64_t>(1, static_cast<std::int64_t>(ns))));
  while (!adds_a_token(wait)) wait += std::chrono::nanoseconds(1);
  std::lock_guard lock(refill_mu_);
  // Compared by subtraction, since adding first could overflow the time point.
  if (wait > async::Clock::TimePoint::max() - last_refill_) return async::Clock::TimePoint::max();
  return last_refill_ + wait;
}

}  // namespace nyx::lane
