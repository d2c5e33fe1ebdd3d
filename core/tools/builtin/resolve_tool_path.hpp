#pragma once

#include <string_view>

#include "core/workspace/services.hpp"

namespace nyx::tools::builtin {

// The workspace path a tool was given, or ToolArgumentError "Failed to resolve
// path: {}" with the resolver's refusal.
workspace::WorkspacePath resolve_tool_path(const workspace::WorkspaceServices& services,
                                           std::string_view path);

}  // namespace nyx::tools::builtin
