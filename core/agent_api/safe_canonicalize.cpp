/*
 * Uses the error_code overload, so a path that cannot be resolved comes back unchanged instead of
 * throwing.
 */
#include "core/agent_api/safe_canonicalize.hpp"

#include <system_error>

namespace nyx::agent_api {

std::filesystem::path safe_canonicalize(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

}  // namespace nyx::agent_api
