/*
 * Turns path text into a workspace path without touching a file system: drive, share and rooted
 * forms are refused, and the rest goes through normalize_relative_path.
 */
#include "core/workspace/virtual_path_resolver.hpp"

#include <algorithm>
#include <string>

#include "base/error.hpp"
#include "base/text/trim.hpp"
#include "common/tools/relative_path.hpp"

namespace nyx::workspace {

namespace {
constexpr const char* kAbsoluteRefused = "Absolute paths are not supported by this workspace backend";

}  // namespace

WorkspacePath VirtualPathResolver::normalize(std::string_view path) const {
  const std::string_view trimmed = text::trim(path);
  if (has_drive_or_share_prefix(trimmed)) throw Error(kAbsoluteRefused);
  std::string text(trimmed.empty() ? std::string_view(".") : trimmed);
  // Done before the leading-slash test, so that "\x" is refused just like "/x".
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.starts_with('/')) throw Error(kAbsoluteRefused);
  return pathbuf_to_workspace_path(normalize_relative_path(text));
}

}  // namespace nyx::workspace
