/*
 * Joins name, clock, pid and a process-wide counter; the suffix is built first because its length
 * decides how much of `name` fits.
 */
#include "base/fs/temp_name.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include <fmt/format.h>

namespace nyx::fs {

namespace {
std::atomic<std::uint64_t> temp_counter{0};
}

std::string temp_name_for(std::string_view name) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const auto ns =
      static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
  const std::string suffix = fmt::format(".{}.{}.{}.tmp", ns, ::getpid(), temp_counter.fetch_add(1));
  constexpr std::size_t kNameMax = 255;
  // substr clamps the count, so short names stay whole; a 35-byte suffix leaves room for 220
  // bytes.
  std::string out(name.substr(0, kNameMax - suffix.size()));
  out += suffix;
  return out;
}

}  // namespace nyx::fs
