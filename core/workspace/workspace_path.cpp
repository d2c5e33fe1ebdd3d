#include "core/workspace/workspace_path.hpp"

#include <algorithm>

#include "base/text/lossy_decode.hpp"

namespace nyx::workspace {

WorkspacePath WorkspacePath::from_normalized(std::string_view text) {
  // Backslashes become slashes before the ends are trimmed, so "\\x" cannot
  // keep a leading separator.
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  const std::size_t first = out.find_first_not_of('/');
  if (first == std::string::npos) return WorkspacePath(".");
  out = out.substr(first, out.find_last_not_of('/') - first + 1);
  if (out == ".") return WorkspacePath(".");
  return WorkspacePath(std::move(out));
}

WorkspacePath pathbuf_to_workspace_path(const std::filesystem::path& path) {
  std::string text = text::from_utf8_lossy(path.native());
  std::replace(text.begin(), text.end(), '\\', '/');
  return WorkspacePath::from_normalized(text);
}

}  // namespace nyx::workspace
