#include "lane/lane_config.hpp"

#include <algorithm>
#include <cmath>

namespace nyx::lane {

std::chrono::nanoseconds LaneRetryPolicy::backoff(std::uint32_t retry_count) const {
  using std::chrono::milliseconds;
  const auto initial_ms = std::chrono::duration_cast<milliseconds>(initial_delay).count();
  const double product =
      static_cast<double>(initial_ms) * std::pow(multiplier, static_cast<double>(retry_count));
  // Compared before converting, so a huge or NaN product never reaches an
  // integer conversion.
  const double max_ms = std::chrono::duration<double, std::milli>(max_delay).count();
  if (!(product < max_ms)) return std::isnan(product) ? std::chrono::nanoseconds(0) : max_delay;
  const auto ms = milliseconds(static_cast<milliseconds::rep>(std::max(0.0, product)));
  return std::min<std::chrono::nanoseconds>(ms, max_delay);
}

}  // namespace nyx::lane
