#pragma once

#include <cstdint>

namespace nyx::node {

// The session's lane queue at one moment, as the host sees it.
struct QueueStats {
  std::uint32_t total_pending = 0;     // commands waiting in the lanes
  std::uint32_t total_active = 0;      // commands running
  std::uint32_t external_pending = 0;  // external tasks waiting for the host
};

}  // namespace nyx::node
