#pragma once

#include <chrono>
#include <cstdint>

namespace nyx::workspace {

// The duration_ms of a backend call event: whole seconds times 1000 plus the
// whole milliseconds of the rest.
inline std::uint64_t call_duration_ms(std::chrono::steady_clock::duration elapsed) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  return static_cast<std::uint64_t>(secs.count()) * 1000 +
         static_cast<std::uint64_t>(
             std::chrono::duration_cast<std::chrono::milliseconds>(elapsed - secs).count());
}

}  // namespace nyx::workspace
