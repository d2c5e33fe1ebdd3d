#pragma once

#include <filesystem>
#include <string_view>

// Lexical rules for paths and patterns that must stay inside the workspace.
// They never touch the file system.
namespace nyx::workspace {

// The path's components resolved lexically: "." skipped, ".." removes the
// segment before it, repeated separators give nothing. The result is relative
// and may be empty (the root). Throws nyx::Error
//   "Workspace boundary violation: path escapes workspace"       a ".." with
//                                                                nothing left to remove;
//   "Absolute paths are not supported by this workspace backend" a root component.
std::filesystem::path normalize_relative_path(std::string_view path);

// True when a segment between slashes (backslashes count as slashes) is "."
// or "..": such a name means a different place once a path is resolved.
bool has_dot_segment(std::string_view path);

// Calls `step` with each segment between "/" that is neither empty nor ".",
// in order: the steps a walk along the path takes (".." or a name).
template <class Step>
void for_each_path_step(std::string_view path, Step step) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    start = end + 1;
    if (!segment.empty() && segment != ".") step(segment);
  }
}

// True when the text starts with a drive letter and ":" ("C:\\x", "c:x") or a
// share prefix ("\\\\srv", "//srv"): absolute on some host, never inside a
// workspace.
bool has_drive_or_share_prefix(std::string_view path);

// Checks a path or pattern that must stay inside the workspace; `label` names
// it in the message ("glob pattern", "script path"). After trimming white
// space at both ends, throws nyx::Error with the label followed by:
//   " cannot be empty"                              nothing left;
//   " must be relative to the workspace"            starts with "/", "//", two
//                                                   backslashes, or an ASCII
//                                                   letter and ":";
//   " must not contain parent directory traversal"  a segment between slashes
//                                                   (backslashes count as
//                                                   slashes) is exactly "..".
// The pattern itself is not changed.
void validate_relative_pattern(std::string_view pattern, std::string_view label);

}  // namespace nyx::workspace
