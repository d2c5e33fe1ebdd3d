#pragma once

#include <filesystem>

// Absolute paths of the local backend's resolver. Both throw nyx::Error
// "Invalid absolute path" for a ".." above "/".
namespace nyx::workspace {

// "." dropped, ".." applied, repeated separators merged; the file system is not asked.
std::filesystem::path normalize_absolute_path_lexical(const std::filesystem::path& p);

// The canonical form of the nearest existing ancestor of `p` (itself
// included), followed by the missing tail as written; so a file still to be
// created under a linked directory resolves to where it will really be.
std::filesystem::path normalize_absolute_path(const std::filesystem::path& p);

// An absolute path as the kernel will follow it: each existing prefix is
// canonicalised (links followed) before the next component applies, so a
// ".." after a link climbs from the link's target. Past the first missing
// component the rest applies lexically, as a directory still to be created.
// Throws nyx::Error "{os error}" for an existing component that cannot be
// resolved (a dangling link, a loop, no permission).
std::filesystem::path resolve_physical_path(const std::filesystem::path& p);

}  // namespace nyx::workspace
