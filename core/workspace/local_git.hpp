#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/workspace/git.hpp"

namespace nyx::workspace {

// Git, stashes and worktrees of a local workspace through the git command
// line, run against the root. The helpers run on the blocking pool; checkout
// and the remote listing run git as a child awaited here. Holds nothing but
// the root, so one value serves concurrent calls (git's own locks decide
// between writers).
class LocalWorkspaceGit final : public WorkspaceGit,
                                public WorkspaceGitStashProvider,
                                public WorkspaceGitWorktreeProvider {
 public:
  explicit LocalWorkspaceGit(std::filesystem::path root) : root_(std::move(root)) {}

  boost::asio::awaitable<bool> is_repository() override;
  boost::asio::awaitable<WorkspaceGitStatus> status() override;
  boost::asio::awaitable<std::vector<WorkspaceGitCommit>> log(std::uint64_t max_count) override;
  boost::asio::awaitable<std::vector<WorkspaceGitBranch>> list_branches() override;
  boost::asio::awaitable<void> create_branch(WorkspaceGitCreateBranchRequest request) override;
  // Git's standard output; a failure carries its standard error.
  boost::asio::awaitable<std::string> checkout(std::string reference, bool force) override;
  boost::asio::awaitable<std::string> diff(std::optional<std::string> target) override;
  boost::asio::awaitable<std::vector<WorkspaceGitRemote>> list_remotes() override;

  boost::asio::awaitable<std::vector<WorkspaceGitStash>> list_stashes() override;
  boost::asio::awaitable<void> stash(std::optional<std::string> message, bool include_untracked) override;

  boost::asio::awaitable<std::vector<WorkspaceGitWorktree>> list_worktrees() override;
  // Without a path: "<root's parent>/<root name>-<branch>". A given path must
  // lie, once normalised lexically, inside the root or directly beside it.
  boost::asio::awaitable<WorkspaceWorktreeRef> create_worktree(
      WorkspaceGitCreateWorktreeRequest request) override;
  boost::asio::awaitable<WorkspaceWorktreeRef> remove_worktree(std::string path, bool force) override;

 private:
  struct CommandOutput {
    std::string stdout_text;
    std::string stderr_text;
    bool success = false;
  };
  boost::asio::awaitable<CommandOutput> run_git_command(std::vector<std::string> args);

  std::filesystem::path root_;
};

}  // namespace nyx::workspace
