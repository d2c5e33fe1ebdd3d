#pragma once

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
};

}  // namespace nyx::workspace
