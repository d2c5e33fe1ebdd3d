#pragma once

#include <cstdint>
#include <string_view>

namespace nyx::error {

// The session resource a construction error is about.
enum class SessionBuildResource : std::uint8_t {
  MemoryStore = 0,
  SessionStore = 1,
  Queue = 2,
  Mcp = 3,
  RlTrajectory = 4,
};

// "memory store", "session store", "session queue", "MCP", "RL trajectory recorder".
std::string_view display_name(SessionBuildResource resource);
// The kind's name: "MemoryStore", "SessionStore", "Queue", "Mcp", "RlTrajectory".
std::string_view debug_name(SessionBuildResource resource);

}  // namespace nyx::error
