#include "base/time/local_time.hpp"

#include <ctime>
#include <limits>
#include <mutex>

namespace nyx::time {

namespace {

// tzset writes the C library's zone state, which conversions on other
// threads read: it runs once, and localtime_r never runs it by itself.
void load_zone_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::tzset(); });
}

}  // namespace

void reload_local_time_zone() {
  load_zone_once();
  ::tzset();
}

std::int64_t local_utc_offset_seconds(Timestamp t) {
  if (t.seconds < std::numeric_limits<std::time_t>::min() ||
      t.seconds > std::numeric_limits<std::time_t>::max()) {
    return 0;
  }
  load_zone_once();
  const std::time_t at = static_cast<std::time_t>(t.seconds);
  std::tm local{};
  if (::localtime_r(&at, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

CivilTime to_local_civil(Timestamp t) {
  const std::int64_t offset = local_utc_offset_seconds(t);
  // The offset is under a day; only the ends of the range can overflow.
  Timestamp shifted = t;
  if (offset > 0 && t.seconds > std::numeric_limits<std::int64_t>::max() - offset) return to_civil(t);
  if (offset < 0 && t.seconds < std::numeric_limits<std::int64_t>::min() - offset) return to_civil(t);
  shifted.seconds += offset;
  return to_civil(shifted);
}

}  // namespace nyx::time
