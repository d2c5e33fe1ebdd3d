/*
 * Changes TZ through a ScopedEnv and reloads the local time zone after both the change and its
 * restoration.
 */
#include "testing/scoped_time_zone.hpp"

#include "base/time/local_time.hpp"

namespace nyx::testing {

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  env_.emplace(std::initializer_list<ScopedEnv::Var>{{"TZ", tz}});
  time::reload_local_time_zone();
}

ScopedTimeZone::~ScopedTimeZone() {
  env_.reset();
  time::reload_local_time_zone();
}

}  // namespace nyx::testing
