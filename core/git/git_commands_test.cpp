/*
 * Runs the git helpers against real repositories and checks the parsed records, the error texts
 * and the files left on disk. Each test gets a fresh fixture with its own environment settings and
 * an empty repository, builds the history it needs through repo_, and then calls the helpers on
 * the repository's path.
 */
#include "core/git/git_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/error.hpp"
#include "testing/git_repo.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::git {
namespace {

namespace fs = std::filesystem;

// Git as the fixtures run it: no machine-wide configuration, C messages.
class GitCommands : public ::testing::Test {
 protected:
  // Must stay above repo_: members are built in this order, so the settings are in place before
  // the repository is made.
  testing::ScopedEnv env_{{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"LC_ALL", "C"}};
  testing::GitRepo repo_;
};

TEST_F(GitCommands, StatusOfAnEmptyRepositoryIsDetachedAndCountsUntrackedFiles) {
  repo_.write("new.txt", "x");
  const StatusInfo s = get_status(repo_.path());
  // HEAD names no commit yet, so this is the fallback for a failing git, not a detached checkout.
  EXPECT_EQ(s.branch, "(detached)");
  EXPECT_EQ(s.commit, "");
  EXPECT_EQ(s.dirty_count, 1u);
  EXPECT_TRUE(s.is_dirty);
  EXPECT_FALSE(s.is_worktree);
}

TEST_F(GitCommands, StatusOnABranchAndWithDetachedHead) {
  const std::string first = repo_.commit("first", {{"a.txt", "a"}});
  repo_.commit("second", {{"a.txt", "b"}});
  StatusInfo s = get_status(repo_.path());
  EXPECT_EQ(s.branch, "main");
  // The text is a short hash, a space and the subject; only the part after the first space is
  // compared.
  EXPECT_EQ(s.commit.substr(s.commit.find(' ') + 1), "second");
  EXPECT_EQ(s.dirty_count, 0u);
  repo_.git({"checkout", "-q", first});
  // Checking out a hash detaches HEAD, and git then succeeds and prints "HEAD", so the fallback
  // text does not appear.
  EXPECT_EQ(get_status(repo_.path()).branch, "HEAD");
}

TEST_F(GitCommands, LinkedWorktreeIsDetectedAndListed) {
  repo_.commit("first", {{"a.txt", "a"}});
  testing::TempDir other("nyx-wt");
  // Only the parent directory exists; git creates "linked" itself.
  const fs::path wt = other.path() / "linked";
  create_worktree(repo_.path(), "feat", wt.string(), true);
  EXPECT_TRUE(get_status(wt).is_worktree);
  EXPECT_FALSE(get_status(repo_.path()).is_worktree);
  auto trees = list_worktrees(repo_.path());
  ASSERT_EQ(trees.size(), 2u);
  EXPECT_EQ(trees[1].branch, "feat");
  // Both sides are resolved, because git may print a path that reaches the temporary directory
  // without its symbolic links.
  EXPECT_EQ(fs::canonical(trees[1].path), fs::canonical(wt));
  remove_worktree(repo_.path(), wt.string(), false);
  EXPECT_EQ(list_worktrees(repo_.path()).size(), 1u);
  // The directory is no longer a worktree, so git exits with a failure, which must surface as
  // Error.
  EXPECT_THROW(remove_worktree(repo_.path(), wt.string(), false), Error);
}

TEST_F(GitCommands, LogSplitsSubjectsAtBarsAndIsEmptyOutsideARepository) {
  repo_.commit("one", {{"a.txt", "1"}});
  repo_.commit("a|b", {{"a.txt", "2"}});
  auto log = get_log(repo_.path(), 20);
  ASSERT_EQ(log.size(), 2u);
  // The line reads hash|a|b|Nyx Test|date. The first three bars split it, so the author becomes
  // "b" and the date keeps the rest.
  EXPECT_EQ(log[0].message, "a");
  EXPECT_EQ(log[0].author, "b");
  EXPECT_TRUE(log[0].date.starts_with("Nyx Test|")) << log[0].date;
  EXPECT_EQ(log[1].message, "one");
  EXPECT_EQ(log[1].author, "Nyx Test");
  EXPECT_EQ(log[1].date.size(), std::string("2024-01-02 03:04").size());
  EXPECT_EQ(get_log(repo_.path(), 1).size(), 1u);
  testing::TempDir plain;
  // Git fails outside a repository, and the list comes back empty without an exception.
  EXPECT_TRUE(get_log(plain.path(), 5).empty());
  EXPECT_FALSE(is_git_repo(plain.path()));
  EXPECT_TRUE(is_git_repo(repo_.path()));
}

TEST_F(GitCommands, BranchesAndCreateBranch) {
  repo_.commit("first", {{"a.txt", "a"}});
  create_branch(repo_.path(), "feature", "HEAD");
  // checkout -b also switches to the new branch, which is why feature is the current one.
  EXPECT_EQ(list_branches(repo_.path()), (std::vector<BranchInfo>{{"feature", true}, {"main", false}}));
  try {
    create_branch(repo_.path(), "feature", "main");
    FAIL() << "an existing branch was created again";
  } catch (const Error& e) {
    // Only the start is compared, since the rest of the message is git's own wording.
    EXPECT_TRUE(std::string(e.what()).starts_with("Failed to create branch: fatal: ")) << e.what();
  }
}

TEST_F(GitCommands, ValuesStartingWithADashAreNeverOptions) {
  repo_.commit("first", {{"a.txt", "a"}});
  repo_.write("a.txt", "changed");
  testing::TempDir out;
  const fs::path target = out.path() / "x";
  // Git finds no revision of that name and prints nothing to standard output; get_diff returns the
  // empty text and does not throw.
  EXPECT_EQ(get_diff(repo_.path(), "--output=" + target.string()), "");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_NE(get_diff(repo_.path(), std::nullopt).find("+changed"), std::string::npos);
  EXPECT_NE(get_diff(repo_.path(), "HEAD").find("+changed"), std::string::npos);
  EXPECT_THROW(create_branch(repo_.path(), "b", "--orphan=x"), Error);
  // The name reaches git as the argument of -b, and git itself rejects it as a branch name.
  EXPECT_THROW(create_branch(repo_.path(), "-b", "HEAD"), Error);
  // Only main is left, so neither refused call created a branch.
  EXPECT_EQ(list_branches(repo_.path()).size(), 1u);
}

TEST_F(GitCommands, StashPushAndList) {
  repo_.commit("first", {{"a.txt", "a"}});
  repo_.write("a.txt", "1");
  stash(repo_.path(), "one", false);
  repo_.write("new.txt", "2");
  // The untracked new.txt goes into this stash as well, so it is gone from the working tree below.
  stash(repo_.path(), std::nullopt, true);
  auto stashes = list_stashes(repo_.path());
  ASSERT_EQ(stashes.size(), 2u);
  EXPECT_EQ(stashes[0].index, 0u);
  EXPECT_TRUE(stashes[0].message.starts_with("WIP on main")) << stashes[0].message;
  // Index 0 is the newest stash, so the one made first has moved to 1.
  EXPECT_EQ(stashes[1], (StashInfo{1, "On main: one"}));
  EXPECT_FALSE(fs::exists(repo_.path() / "new.txt"));
  try {
    stash(repo_.path(), "nothing", false);  // nothing to stash exits 0
  } catch (const Error& e) {
    FAIL() << e.what();
  }
}

TEST_F(GitCommands, BareMainRepositoryWithDetachedWorktree) {
  repo_.commit("first", {{"a.txt", "a"}});
  testing::TempDir dir("nyx-bare");
  const fs::path bare = dir.path() / "main.git";
  repo_.git({"clone", "-q", "--bare", repo_.path().string(), bare.string()});
  // Calls run_git directly because create_worktree cannot ask for a detached worktree. A failing
  // exit would not throw here; the count of two below catches it.
  run_git(bare, {"worktree", "add", "--detach", (dir.path() / "wt").string(), "main"});
  auto trees = list_worktrees(bare);
  ASSERT_EQ(trees.size(), 2u);
  EXPECT_TRUE(trees[0].bare);
  // Neither entry has a branch to report: the first is bare, the second has a detached HEAD.
  EXPECT_EQ(trees[0].branch, "");
  EXPECT_TRUE(trees[1].detached);
  EXPECT_EQ(trees[1].branch, "");
}

}  // namespace
}  // namespace nyx::git
