#pragma once

// TZ set for the lifetime of an object and read again by the local-time
// conversions, then put back and read again. As with ScopedEnv, the process
// is the test's: no other thread converts a time meanwhile.
//
//   ScopedTimeZone tz{"JST-9"};

#include <optional>

#include "testing/scoped_env.hpp"

namespace nyx::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<ScopedEnv> env_;
};

}  // namespace nyx::testing
