#pragma once

#include <optional>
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

  // The workspace-relative path ("." for the root) of the file `path`
  // reaches as this backend opens it, so that rules can judge the file
  // whatever spelling named it; a file still to be made counts by where it
  // will be. Nothing when it cannot be told (it leads out, or does not
  // resolve). Never throws. Without links this is the normalized path.
  virtual std::optional<std::string> reached_path(std::string_view path) const;
};

}  // namespace nyx::workspace
