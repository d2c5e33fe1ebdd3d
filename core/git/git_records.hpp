#pragma once

#include <cstdint>
#include <string>

namespace nyx::git {

// One git run: both outputs decoded (invalid UTF-8 replaced) and whether git
// exited with status 0.
struct GitOutput {
  std::string stdout_text;
  bool success = false;
  std::string stderr_text;
};

struct StatusInfo {
  std::string branch;  // "(detached)" when `rev-parse --abbrev-ref HEAD` fails
  std::string commit;  // git's one-line form of the last commit
  std::uint64_t dirty_count = 0;
  bool is_worktree = false;
  bool is_dirty = false;
};

struct CommitInfo {
  std::string id;
  std::string message;
  std::string author;
  std::string date;
  friend bool operator==(const CommitInfo&, const CommitInfo&) = default;
};

struct BranchInfo {
  std::string name;
  bool is_current = false;
  friend bool operator==(const BranchInfo&, const BranchInfo&) = default;
};

struct StashInfo {
  std::uint64_t index = 0;
  std::string message;
  friend bool operator==(const StashInfo&, const StashInfo&) = default;
};

struct WorktreeInfo {
  std::string path;
  std::string branch;  // short name; empty when none
  bool bare = false;
  bool detached = false;
  friend bool operator==(const WorktreeInfo&, const WorktreeInfo&) = default;
};

struct RemoteInfo {
  std::string name;
  std::string url;
  std::string direction;  // "fetch", "push", or empty when git gave none
  friend bool operator==(const RemoteInfo&, const RemoteInfo&) = default;
};

}  // namespace nyx::git
