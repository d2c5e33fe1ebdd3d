#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

// Git of a workspace. Operations throw nyx::Error (which may be a WorkspaceError).
namespace nyx::workspace {

struct WorkspaceGitStatus {
  std::string branch;  // "(detached)" when git cannot name one (local backend)
  std::string commit;  // one-line description of the last commit
  std::uint64_t dirty_count = 0;
  bool is_worktree = false;
  bool is_dirty = false;
};

struct WorkspaceGitCommit {
  std::string id;
  std::string message;  // subject line
  std::string author;
  std::string date;
};

struct WorkspaceGitBranch {
  std::string name;
  bool is_current = false;
};

struct WorkspaceGitRemote {
  std::string name;
  std::string url;
  std::string direction = "fetch";  // "fetch" or "push"
};

struct WorkspaceGitStash {
  std::uint64_t index = 0;  // 0 for the newest
  std::string message;
};

struct WorkspaceGitWorktree {
  std::string path;
  std::string branch;  // empty when none
  bool bare = false;
  bool detached = false;
};

struct WorkspaceGitCreateBranchRequest {
  std::string name;
  std::string base;
};

struct WorkspaceGitCreateWorktreeRequest {
  std::string branch;
  std::optional<std::string> path;  // the backend chooses one when absent
  bool new_branch = false;
};

class WorkspaceGit {
 public:
  virtual ~WorkspaceGit() = default;
  virtual boost::asio::awaitable<bool> is_repository() = 0;
  virtual boost::asio::awaitable<WorkspaceGitStatus> status() = 0;
  // Newest first.
  virtual boost::asio::awaitable<std::vector<WorkspaceGitCommit>> log(std::uint64_t max_count) = 0;
  virtual boost::asio::awaitable<std::vector<WorkspaceGitBranch>> list_branches() = 0;
  virtual boost::asio::awaitable<void> create_branch(WorkspaceGitCreateBranchRequest request) = 0;
  // What the checkout reported (may be empty).
  virtual boost::asio::awaitable<std::string> checkout(std::string reference, bool force) = 0;
  // Without a target: the working tree against the index.
  virtual boost::asio::awaitable<std::string> diff(std::optional<std::string> target) = 0;
  virtual boost::asio::awaitable<std::vector<WorkspaceGitRemote>> list_remotes() = 0;
};

class WorkspaceGitStashProvider {
 public:
  virtual ~WorkspaceGitStashProvider() = default;
  virtual boost::asio::awaitable<std::vector<WorkspaceGitStash>> list_stashes() = 0;
  virtual boost::asio::awaitable<void> stash(std::optional<std::string> message, bool include_untracked) = 0;
};

// (path, branch) of a created or removed worktree.
using WorkspaceWorktreeRef = std::pair<std::string, std::optional<std::string>>;

class WorkspaceGitWorktreeProvider {
 public:
  virtual ~WorkspaceGitWorktreeProvider() = default;
  virtual boost::asio::awaitable<std::vector<WorkspaceGitWorktree>> list_worktrees() = 0;
  virtual boost::asio::awaitable<WorkspaceWorktreeRef> create_worktree(
      WorkspaceGitCreateWorktreeRequest request) = 0;
  virtual boost::asio::awaitable<WorkspaceWorktreeRef> remove_worktree(std::string path, bool force) = 0;
};

}  // namespace nyx::workspace
