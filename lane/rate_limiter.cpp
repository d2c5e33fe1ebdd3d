#include "lane/rate_limiter.hpp"

#include <algorithm>
#include <limits>

#include "base/numeric/saturating.hpp"

namespace nyx::lane {
namespace {

// NaN gives 0 and anything past the range the largest count.
std::uint64_t saturating_count(double v) {
  if (!(v > 0)) return 0;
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
  if (!(elapsed > 0)) return;
  const std::uint64_t added = saturating_count(refill_rate_ * elapsed);
  if (added < 1) return;
  std::uint64_t current = tokens_.load(std::memory_order_acquire);
  while (!tokens_.compare_exchange_weak(current, std::min(capacity_, numeric::saturating_add(current, added)),
                                        std::memory_order_acq_rel)) {
  }
  last_refill_ = now;
}

bool TokenBucketLimiter::try_acquire() {
  refill();
  std::uint64_t current = tokens_.load(std::memory_order_acquire);
  while (current > 0) {
    if (tokens_.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

}  // namespace nyx::lane
