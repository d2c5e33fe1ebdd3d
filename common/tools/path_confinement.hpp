#pragma once

#include <filesystem>
#include <string_view>

// Confinement of local file access to the workspace root, symbolic links
// included. The root is compared as given: it must be canonical, or every
// existing path fails the containment test (fail closed). These only query the
// file system; the answer can change before the caller uses the path.
namespace nyx::common::tools {

// Whether `path` lies at or under `base`, comparing whole components ("/w"
// does not contain "/work/x"); repeated separators and "." steps count for
// nothing. Purely lexical.
bool starts_with_components(std::string_view path, std::string_view base);

// The canonical absolute path of an existing file or directory under `root`;
// `path` is relative to the root or absolute. Throws nyx::Error
//   "Failed to resolve path: {os error}"   it cannot be canonicalised (missing);
//   "Path escapes workspace: {path}"       it lies outside the root.
std::filesystem::path resolve_path(const std::filesystem::path& root, std::string_view path);

// For a file about to be created or replaced: the canonical parent, which
// must exist under `root`, joined with the last component of `path` (itself
// not resolved). Throws nyx::Error
//   "Invalid path or parent directory doesn't exist: {path}"  no parent, a
//                                       missing parent, or a path ending in "..";
//   "Failed to resolve parent: {os error}";
//   "Path escapes workspace: {path}"    the parent lies outside the root.
std::filesystem::path resolve_path_for_write(const std::filesystem::path& root, std::string_view path);

}  // namespace nyx::common::tools
