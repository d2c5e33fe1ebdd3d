#pragma once

#include <filesystem>

namespace nyx::agent_api {

// The canonical absolute path, or the path exactly as given when it cannot
// be resolved (missing, unreadable, ...). Never fails.
std::filesystem::path safe_canonicalize(const std::filesystem::path& path);

}  // namespace nyx::agent_api
