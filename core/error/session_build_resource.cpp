/*
 * Maps each session resource to a phrase for messages and to its enumerator name for diagnostics,
 * both as views of string literals that stay valid for the whole program.
 */
#include "core/error/session_build_resource.hpp"

namespace nyx::error {

std::string_view display_name(SessionBuildResource resource) {
  switch (resource) {
    case SessionBuildResource::MemoryStore: return "memory store";
    case SessionBuildResource::SessionStore: return "session store";
    case SessionBuildResource::Queue: return "session queue";
    case SessionBuildResource::Mcp: return "MCP";
    case SessionBuildResource::RlTrajectory: return "RL trajectory recorder";
  }
  // Reached only by a number outside the enumerators, such as 9 cast to the type.
  return "unknown resource";
}

std::string_view debug_name(SessionBuildResource resource) {
  switch (resource) {
    case SessionBuildResource::MemoryStore: return "MemoryStore";
    case SessionBuildResource::SessionStore: return "SessionStore";
    case SessionBuildResource::Queue: return "Queue";
    case SessionBuildResource::Mcp: return "Mcp";
    case SessionBuildResource::RlTrajectory: return "RlTrajectory";
  }
  return "Unknown";
}

}  // namespace nyx::error
