/*
 * Feeds short literal samples of git output to each parser and compares whole records, so a change
 * in any field shows. The samples mix regular lines with incomplete ones to fix what is skipped
 * and what falls back to a default.
 */
#include "core/git/git_output_parsers.hpp"

#include <gtest/gtest.h>

namespace nyx::git {
namespace {

TEST(GitOutputParsers, LinesDropOneCarriageReturnAndNoFinalEmptyLine) {
  EXPECT_EQ(output_lines("a\r\nb\n"), (std::vector<std::string_view>{"a", "b"}));
  // Of two carriage returns only the one next to the line feed goes.
  EXPECT_EQ(output_lines("a\r\r\nb"), (std::vector<std::string_view>{"a\r", "b"}));
  EXPECT_TRUE(output_lines("").empty());
}

// The sample has four bars, one more than the split uses, so the last one stays in the fourth
// field. "short|line" has two fields and is dropped.
TEST(GitOutputParsers, LogSplitsAtBarsKeepingTheRestInTheDate) {
  EXPECT_EQ(parse_log("abc|fix a|b|Ann|2024-01-02 03:04\nshort|line\n"),
            (std::vector<CommitInfo>{{"abc", "fix a", "b", "Ann|2024-01-02 03:04"}}));
}

// The blank line gives no record.
TEST(GitOutputParsers, Branches) {
  EXPECT_EQ(
      parse_branches("* main\n  feature\n* (HEAD detached at 1a2b3c4)\n+ wt-branch\n\n"),
      (std::vector<BranchInfo>{
          {"main", true}, {"feature", false}, {"(HEAD detached at 1a2b3c4)", true}, {"+ wt-branch", false}}));
}

// "{x}" holds no number, so the index falls back to 0 while the message is kept, bar included.
// "h3|only" lacks a third field.
TEST(GitOutputParsers, Stashes) {
  EXPECT_EQ(parse_stashes("h1|stash@{2}|WIP on main: x\nh2|stash@{x}|other|with bar\nh3|only\n"),
            (std::vector<StashInfo>{{2, "WIP on main: x"}, {0, "other|with bar"}}));
}

// The bare and detached flags must not carry over into the next record.
TEST(GitOutputParsers, WorktreesBareAndDetached) {
  const char* text =
      "worktree /srv/main.git\nbare\n\nworktree /srv/wt\nHEAD 1a2b\ndetached\n\n"
      "worktree /srv/feat\nHEAD 3c4d\nbranch refs/heads/feat/x\n";
  EXPECT_EQ(parse_worktrees(text), (std::vector<WorktreeInfo>{{"/srv/main.git", "", true, false},
                                                              {"/srv/wt", "", false, true},
                                                              {"/srv/feat", "feat/x", false, false}}));
}

// "lonely" has no URL and is skipped; "two  fields" has no third field, so its direction is empty.
TEST(GitOutputParsers, Remotes) {
  EXPECT_EQ(parse_remotes("origin\thttps://x/r.git (fetch)\norigin\thttps://x/r.git (push)\nlonely\n"
                          "two  fields\n"),
            (std::vector<RemoteInfo>{{"origin", "https://x/r.git", "fetch"},
                                     {"origin", "https://x/r.git", "push"},
                                     {"two", "fields", ""}}));
}

}  // namespace
}  // namespace nyx::git
