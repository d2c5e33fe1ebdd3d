#pragma once

#include <filesystem>
#include <vector>

namespace nyx::skills {

// The candidate skill files under `dir`, sorted by path and without repeats:
// each folder's SKILL.md and every ".md" file, at any depth, following
// links. A directory already walked (a link cycle) or nested deeper than
// `max_depth` is skipped with a warning. Throws nyx::Error "Failed to read
// directory: {}" when some directory cannot be listed.
std::vector<std::filesystem::path> collect_skill_files(const std::filesystem::path& dir,
                                                       std::size_t max_depth = 32);

}  // namespace nyx::skills
