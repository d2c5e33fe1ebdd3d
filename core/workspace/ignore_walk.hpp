#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nyx::workspace {

// Whether a regular file found by the walk is a candidate; gets its absolute
// path and its name.
using FileFilter = std::function<bool(std::string_view path, std::string_view name)>;

// A candidate file: its absolute path, and its number in the order the walk
// found it (0, 1, ...), which is not the order of the result.
struct WalkedFile {
  std::string path;
  std::size_t id = 0;
};

// Called on the walking thread once per level of directories with the files
// found there (ids consecutive from the last call's), so that work on them
// can start before the whole tree has been read.
using LevelVisitor = std::function<void(const std::vector<const WalkedFile*>& files)>;

// The regular files below `start` (absolute and canonical, held open as
// `start_fd`) that a search visits, in the order of a depth-first walk that takes each directory's
// entries in the order the system lists them. Hidden entries are walked;
// symbolic links are neither followed nor listed; unreadable directories are
// skipped. Entries are left out by ".ignore" files, by ".gitignore" files and
// the repository's "info/exclude" inside a git repository (never from above
// the repository's top), and by the user's global excludes file inside a
// repository; the ignore files of the directories above `start` count too.
// The nearest ".ignore" verdict wins over the nearest ".gitignore" one, that
// over the exclude file, that over the global file. A directory once
// ignored is not entered. When `start` is a regular file it is the only one.
// Directories are read on up to `threads` threads, each opened beneath
// `start_fd` with no link followed on the way, so a directory swapped for a
// link while the walk runs is never entered.
std::vector<WalkedFile> collect_search_files(const std::filesystem::path& start, int start_fd,
                                             const FileFilter& filter, std::size_t threads,
                                             const LevelVisitor& visit = {});

// `path` (a path the walk from `start` produced) relative to `start`: "."
// for `start` itself.
std::string_view below_start(std::string_view path, const std::filesystem::path& start);

// The user's global git excludes file: core.excludesFile of the user's git
// configuration, else $XDG_CONFIG_HOME/git/ignore or ~/.config/git/ignore.
std::filesystem::path global_excludes_path();

}  // namespace nyx::workspace
