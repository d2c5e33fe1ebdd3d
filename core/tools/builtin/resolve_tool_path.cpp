/*
 * Turns a path argument into a workspace path through the services' resolver, rewording a standard
 * exception as a ToolArgumentError; path_resolver must be set, as it is used unchecked.
 */
#include "core/tools/builtin/resolve_tool_path.hpp"

#include <exception>

#include <fmt/format.h>

#include "core/tools/builtin/tool_arguments.hpp"

namespace nyx::tools::builtin {

workspace::WorkspacePath resolve_tool_path(const workspace::WorkspaceServices& services,
                                           std::string_view path) {
  try {
    return services.path_resolver->normalize(path);
  } catch (const std::exception& e) {
    throw ToolArgumentError(fmt::format("Failed to resolve path: {}", e.what()));
  }
}

}  // namespace nyx::tools::builtin
