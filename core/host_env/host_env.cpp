/*
 * Backs the host environment with the system clock and random UUIDs.
 */
#include "core/host_env/host_env.hpp"

#include "base/ids/uuid.hpp"
#include "base/time/clock.hpp"

namespace nyx::host_env {

std::uint64_t unix_millis(time::Timestamp t) {
  // Without this, a negative count would wrap to a huge unsigned value.
  if (t.seconds < 0) return 0;
  // {1, 999'999'999} gives 1000 + 999 = 1999.
  return static_cast<std::uint64_t>(t.seconds) * 1000 + t.nanos / 1'000'000;
}

std::uint64_t SystemClock::now_ms() const { return unix_millis(time::now()); }

std::string SystemIdGenerator::next_id() const { return ids::uuid_v4(); }

HostEnv HostEnv::system() {
  return HostEnv{std::make_shared<SystemClock>(), std::make_shared<SystemIdGenerator>()};
}

}  // namespace nyx::host_env
