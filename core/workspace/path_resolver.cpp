/*
 * Turns an exception from normalize into an empty result, so callers need no handler.
 */
#include "core/workspace/path_resolver.hpp"

#include <exception>

namespace nyx::workspace {

std::optional<std::string> WorkspacePathResolver::reached_path(std::string_view path) const {
  try {
    return normalize(path).as_str();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace nyx::workspace
