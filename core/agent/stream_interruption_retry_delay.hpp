#pragma once

#include <chrono>
#include <cstdint>

namespace nyx::agent {

// The wait before restarting an interrupted stream, `restarts` being the
// restarts already made: 0.75 to 1.25 times min(1000 ms * 2^min(restarts,
// 10), 30000 ms), jittered by the sub-second part of the wall clock.
std::chrono::milliseconds stream_interruption_retry_delay(std::uint32_t restarts);
// The same for a given jitter source (nanoseconds into the current second).
std::chrono::milliseconds stream_interruption_retry_delay(std::uint32_t restarts, std::uint64_t nanos);

}  // namespace nyx::agent
