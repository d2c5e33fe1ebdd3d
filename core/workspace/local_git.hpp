#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/git/git_invocation.hpp"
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
  // `output_cap`: bytes of git output read per stream; an operation whose git
  // writes more fails instead of returning a cut result.
  explicit LocalWorkspaceGit(std::filesystem::path root, std::size_t output_cap = git::kGitOutputCap)
      : root_(std::move(root)), output_cap_(output_cap) {}

  boost::asio::awaitable<bool> is_repository() override;
  boost::asio::awaitable<WorkspaceGitStatus> status() override;
  boost::asio::awaitable<std::vector<WorkspaceGitCommit>> log(std::uint64_t max_count) override;
  boost::asio::awaitable<std::vector<WorkspaceGitBranch>> list_branches() override;
  boost::asio::awaitable<void> create_branch(WorkspaceGitCreateBranchRequest request) override;
  // Git's standard output; a failure carries its standard error. "-" is the
  // previous branch; any other reference starting with "-" is refused.
  boost::asio::awaitable<std::string> checkout(std::string reference, bool force) override;
  boost::asio::awaitable<std::string> diff(std::optional<std::string> target) override;
  boost::asio::awaitable<std::vector<WorkspaceGitRemote>> list_remotes() override;

  boost::asio::awaitable<std::vector<WorkspaceGitStash>> list_stashes() override;
  boost::asio::awaitable<void> stash(std::optional<std::string> message, bool include_untracked) override;

  boost::asio::awaitable<std::vector<WorkspaceGitWorktree>> list_worktrees() override;
  // Without a path: "<root's parent>/<root name>-<branch>". A given path must
  // lie, once resolved with its links followed, inside the root or directly
  // beside it; git gets, and the result names, that resolved path.
  boost::asio::awaitable<WorkspaceWorktreeRef> create_worktree(
      WorkspaceGitCreateWorktreeRequest request) override;
  boost::asio::awaitable<WorkspaceWorktreeRef> remove_worktree(std::string path, bool force) override;

 private:
  boost::asio::awaitable<git::GitOutput> run_git_command(std::vector<std::string> args);

  std::filesystem::path root_;
  std::size_t output_cap_;
};

}  // namespace nyx::workspace
