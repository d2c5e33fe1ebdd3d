#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/git/git_records.hpp"

// Parsers of git's output. A line is the text between line feeds, less one
// trailing carriage return; a final line feed starts no further line.
namespace nyx::git {

std::vector<std::string_view> output_lines(std::string_view text);

// "%H|%s|%an|%ad" lines; fewer than four fields: skipped; the fourth keeps any further "|".
std::vector<CommitInfo> parse_log(std::string_view text);
// `git branch` lines: "* main", "  feature".
std::vector<BranchInfo> parse_branches(std::string_view text);
// "%H|%gd|%s" lines; the index is N of "stash@{N}", else 0.
std::vector<StashInfo> parse_stashes(std::string_view text);
// `git worktree list --porcelain`.
std::vector<WorktreeInfo> parse_worktrees(std::string_view text);
// `git remote -v`: name, URL and "(fetch)"/"(push)" split at runs of white space.
std::vector<RemoteInfo> parse_remotes(std::string_view text);

}  // namespace nyx::git
