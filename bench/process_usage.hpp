#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace nyx::bench {

// Voluntary context switches of the whole process so far: each is a thread
// that blocked and had to be woken again.
inline std::int64_t voluntary_switches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw;
}

// CPU time (user + system) of the whole process so far, in microseconds.
inline std::int64_t cpu_us() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto us = [](const timeval& t) { return std::int64_t{t.tv_sec} * 1'000'000 + t.tv_usec; };
  return us(u.ru_utime) + us(u.ru_stime);
}

}  // namespace nyx::bench
