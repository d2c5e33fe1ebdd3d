#pragma once

#include <string>
#include <string_view>

#include "core/workspace/workspace_path.hpp"

namespace nyx::workspace {

// Turns what a tool or the model gave as a path into a workspace-relative
// path, refusing paths that leave the workspace. Synchronous; throws nyx::Error
// with the refusal's message. Shared between tasks.
class WorkspacePathResolver {
 public:
  virtual ~WorkspacePathResolver() = default;
  virtual WorkspacePath normalize(std::string_view path) const = 0;

  // The file `path` names once links are followed: a text equal for two paths
  // exactly when they name one file (one that may not exist yet). Throws
  // nyx::Error when the path cannot be resolved. Without links a file has one
  // name, so by default this is the normalized path.
  virtual std::string resolve_file(std::string_view path) const { return normalize(path).as_str(); }
};

}  // namespace nyx::workspace
