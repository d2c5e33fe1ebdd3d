#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace nyx::common::tools {
class ConfinedRoot;
}

namespace nyx::skills {

// A candidate skill file: its path and its text, or why it could not be read.
struct SkillFileText {
  std::string path;  // the path as text: the directory given, then the names walked
  std::string text;
  std::optional<std::string> error;  // "Failed to read {path}: ..."
};

// Takes each candidate as soon as it is read; its text is not kept after.
using SkillFileVisitor = std::function<void(SkillFileText file)>;

// Hands `visit` the candidate skill files under `dir` in path order: every
// ".md" file at any depth (so each folder's SKILL.md), following links, each
// read when found, one at a time. Everything is opened by its name from the
// descriptor of the directory being walked, so what was listed is what gets
// read; a FIFO or device is never read. When `dir` lies in `workspace`,
// links are followed beneath the workspace root's descriptor only while they
// stay inside; one leading out is skipped with a warning. A directory already
// walked (a link cycle) or nested deeper than `max_depth` is skipped with a
// warning. A file over kMaxSkillFileBytes (a stray blob in a cloned
// repository) is not held whole: its error says it is too large.
//
// False when `dir` cannot be reported on (missing, unreachable, leading out
// of the workspace). Throws nyx::Error "Path is not a directory: {}" for
// anything else than a directory, and "Failed to read directory: {}" when
// some directory in the tree cannot be listed, possibly after some files
// were visited.
inline constexpr std::size_t kMaxSkillFileBytes = std::size_t{1} << 20;

bool visit_skill_files(const std::filesystem::path& dir, const SkillFileVisitor& visit,
                       const common::tools::ConfinedRoot* workspace = nullptr, std::size_t max_depth = 32);

}  // namespace nyx::skills
