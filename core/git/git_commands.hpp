#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/git/git_invocation.hpp"
#include "core/git/git_records.hpp"

// Blocking helpers that run the `git` program against one repository
// directory ("-C <repo>" first) and parse its output. Every helper but
// is_git_repo first makes sure git is installed. Each caller-supplied
// revision, branch, base or path follows "--end-of-options", so a value
// starting with "-" is never read as an option. Failures throw nyx::Error.
namespace nyx::git {

// Git with the arguments; its exit status is not an error here. Throws the
// installation failure, "Failed to execute git: {os error}", or the failure
// of git_output when a stream passes `output_cap`.
GitOutput run_git(const std::filesystem::path& repo, const std::vector<std::string>& args,
                  std::size_t output_cap = kGitOutputCap);

// Throws "Invalid {what} '{value}': it must not start with '-'" for a value
// that git would read as an option.
void refuse_option_like(std::string_view value, std::string_view what);

// "rev-parse --git-dir" exits 0; false also when git cannot be started.
bool is_git_repo(const std::filesystem::path& repo);

StatusInfo get_status(const std::filesystem::path& repo);
// Newest first, at most `limit`; an empty list when git fails.
std::vector<CommitInfo> get_log(const std::filesystem::path& repo, std::uint64_t limit);
// Without a target: the working tree against the index.
std::string get_diff(const std::filesystem::path& repo, const std::optional<std::string>& target,
                     std::size_t output_cap = kGitOutputCap);
std::vector<BranchInfo> list_branches(const std::filesystem::path& repo);
// Any failing exit is "Failed to create branch: {stderr}".
void create_branch(const std::filesystem::path& repo, const std::string& name, const std::string& base);
std::vector<StashInfo> list_stashes(const std::filesystem::path& repo);
void stash(const std::filesystem::path& repo, const std::optional<std::string>& message,
           bool include_untracked);
std::vector<WorktreeInfo> list_worktrees(const std::filesystem::path& repo);
void create_worktree(const std::filesystem::path& repo, const std::string& branch,
                     const std::string& directory, bool new_branch);
void remove_worktree(const std::filesystem::path& repo, const std::string& directory, bool force);

}  // namespace nyx::git
