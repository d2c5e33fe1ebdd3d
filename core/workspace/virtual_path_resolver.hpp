#pragma once

#include "core/workspace/path_resolver.hpp"

namespace nyx::workspace {

// The path resolver of backends without a local directory (S3): purely
// lexical. Refuses absolute paths (also drive letters and "//" or "\\" shares)
// with "Absolute paths are not supported by this workspace backend" and paths
// that climb above the root with the boundary message of normalize_relative_path.
class VirtualPathResolver final : public WorkspacePathResolver {
 public:
  WorkspacePath normalize(std::string_view path) const override;
};

}  // namespace nyx::workspace
