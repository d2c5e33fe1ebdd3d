/*
 * Runs LocalWorkspaceGit against real git in a temporary repository. The fixture pins git's
 * environment, makes one commit and points the backend at the resolved root; a test then changes
 * the repository, drives one operation at a time to its end and compares the value or the error
 * text. Files and remotes are mostly set up past the backend, through the repository helper.
 */
#include "core/workspace/local_git.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "core/workspace/services.hpp"
#include "testing/error_of.hpp"
#include "testing/git_repo.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::workspace {
namespace {

namespace fs = std::filesystem;

class LocalGit : public ::testing::Test {
 protected:
  LocalGit() { repo_.commit("first", {{"a.txt", "a"}}); }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return rt_.block_on(std::move(op));
  }

  // Members are built in this order: the environment has to be set before git first runs, and
  // root_ reads repo_. User and system configuration is shut out, and the C locale keeps git's
  // messages in the English the tests compare.
  testing::ScopedEnv env_{{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"LC_ALL", "C"}};
  async::Runtime rt_{{.worker_threads = 1}};
  testing::GitRepo repo_;
  // Resolved, because results name resolved paths and a temporary directory may itself be reached
  // through a link.
  fs::path root_ = fs::canonical(repo_.path());
  std::shared_ptr<LocalWorkspaceGit> git_ = std::make_shared<LocalWorkspaceGit>(root_);
};

TEST_F(LocalGit, ServicesOfALocalDirectoryOfferGit) {
  auto s = WorkspaceServices::local(root_);
  EXPECT_TRUE(s->can_git);
  ASSERT_TRUE(s->git && s->git_stash && s->git_worktree);
  EXPECT_TRUE(run(s->git->is_repository()));
  EXPECT_EQ(run(s->git->status()).branch, "main");
}

TEST_F(LocalGit, Remotes) {
  EXPECT_TRUE(run(git_->list_remotes()).empty());
  repo_.git({"remote", "add", "origin", "/srv/r.git"});
  auto remotes = run(git_->list_remotes());
  // Git lists a remote once for fetching and once for pushing, so one remote gives two entries.
  ASSERT_EQ(remotes.size(), 2u);
  EXPECT_EQ(remotes[0].name, "origin");
  EXPECT_EQ(remotes[0].url, "/srv/r.git");
  EXPECT_EQ(remotes[0].direction, "fetch");
  EXPECT_EQ(remotes[1].direction, "push");

  testing::TempDir plain;
  LocalWorkspaceGit outside(plain.path());
  // Outside a repository a listing fails with git's own message, while is_repository answers false
  // instead of failing.
  EXPECT_EQ(testing::error_of(rt_, outside.list_remotes()),
            "fatal: not a git repository (or any of the parent directories): .git");
  EXPECT_FALSE(run(outside.is_repository()));
}

TEST_F(LocalGit, CheckoutReportsGitsOutputOrItsError) {
  run(git_->create_branch({"feature", "HEAD"}));
  // create_branch has left "feature" checked out, so this commit lands there and a.txt differs
  // between the branches, which the refused checkout below needs.
  repo_.commit("on feature", {{"a.txt", "feature"}});
  // Git reports a switch on standard error, so standard output is empty.
  EXPECT_EQ(run(git_->checkout("main", false)), "");
  repo_.write("a.txt", "dirty");
  EXPECT_TRUE(
      testing::error_of(rt_, git_->checkout("feature", false)).starts_with("error: Your local changes"));
  EXPECT_EQ(run(git_->checkout("feature", true)), "");
  EXPECT_EQ(repo_.dir().read("a.txt"), "feature");
  EXPECT_EQ(testing::error_of(rt_, git_->checkout("no such branch", false)),
            "error: pathspec 'no such branch' did not match any file(s) known to git");
  EXPECT_EQ(testing::error_of(rt_, git_->checkout("--orphan=x", false)),
            "Invalid reference '--orphan=x': it must not start with '-'");
}

TEST_F(LocalGit, CheckoutOfADashReturnsToThePreviousBranch) {
  run(git_->create_branch({"feature", "HEAD"}));
  run(git_->checkout("main", false));
  run(git_->checkout("-", false));
  EXPECT_EQ(run(git_->status()).branch, "feature");
  run(git_->checkout("-", false));
  EXPECT_EQ(run(git_->status()).branch, "main");
  // A lone "-" is the one exception; these are refused too, even "--", which git would take as a
  // separator.
  for (std::string option : {"--", "-b", "-f"}) {
    EXPECT_EQ(testing::error_of(rt_, git_->checkout(option, false)),
              "Invalid reference '" + option + "': it must not start with '-'");
  }
}

// Output past the cap is an error, never a cut diff or listing; output of
// exactly the cap passes whole.
TEST_F(LocalGit, OutputPastTheCapFailsInsteadOfBeingCut) {
  repo_.write("a.txt", "changed\n");
  const std::string diff = run(git_->diff(std::nullopt));
  ASSERT_GT(diff.size(), 1u);
  // The cap is inclusive: a diff of N bytes passes with a cap of N and fails with N - 1. The
  // temporary backend lives to the end of the full expression, so it outlasts the operation that
  // runs on it.
  EXPECT_EQ(run(LocalWorkspaceGit(root_, diff.size()).diff(std::nullopt)), diff);
  EXPECT_EQ(testing::error_of(rt_, LocalWorkspaceGit(root_, diff.size() - 1).diff(std::nullopt)),
            fmt::format("Git's standard output exceeded the output cap of {} bytes; refusing to return it "
                        "truncated",
                        diff.size() - 1));

  repo_.git({"remote", "add", "origin", "/srv/" + std::string(200, 'r') + ".git"});
  EXPECT_EQ(run(git_->list_remotes()).size(), 2u);
  EXPECT_EQ(testing::error_of(rt_, LocalWorkspaceGit(root_, 100).list_remotes()),
            "Git's standard output exceeded the output cap of 100 bytes; refusing to return it truncated");
  // A failing command's message is under the cap too, so the cap error takes the place of git's
  // pathspec error.
  EXPECT_EQ(testing::error_of(rt_, LocalWorkspaceGit(root_, 10).checkout("no such branch", false)),
            "Git's standard error exceeded the output cap of 10 bytes; refusing to return it truncated");
}

TEST_F(LocalGit, WorktreesBesideOrInsideTheWorkspaceOnly) {
  auto made = run(git_->create_worktree({"feat", std::nullopt, true}));
  const fs::path sibling = root_.parent_path() / (root_.filename().string() + "-feat");
  EXPECT_EQ(made.first, sibling.string());
  EXPECT_EQ(made.second, "feat");
  EXPECT_TRUE(fs::exists(sibling / "a.txt"));
  auto trees = run(git_->list_worktrees());
  ASSERT_EQ(trees.size(), 2u);
  EXPECT_EQ(trees[1].branch, "feat");

  const std::string relative = "../" + root_.filename().string() + "-feat";
  auto removed = run(git_->remove_worktree(relative, false));
  // The result repeats the path as given, not resolved.
  EXPECT_EQ(removed.first, relative);
  EXPECT_FALSE(removed.second);
  EXPECT_FALSE(fs::exists(sibling));

  auto inside = run(git_->create_worktree({"inner", std::string("wt"), true}));
  EXPECT_EQ(inside.first, (root_ / "wt").string());
  EXPECT_TRUE(fs::exists(root_ / "wt/a.txt"));

  // Two levels below the root's parent, so not directly beside the root. From a root /t/r,
  // "../x/../../escape" comes to /escape and "wt/../../../up" to /up.
  const fs::path deeper = root_.parent_path() / "nyx-other-dir" / "wt";
  for (std::string outside :
       {deeper.string(), std::string("../x/../../escape"), std::string("wt/../../../up")}) {
    EXPECT_TRUE(testing::error_of(rt_, git_->create_worktree({"b2", outside, true}))
                    .starts_with("Worktree path '" + outside))
        << outside;
  }
  EXPECT_FALSE(fs::exists(deeper));
}

// Links are followed before the containment test: a link inside the
// workspace cannot carry a worktree out, and one that stays inside works.
TEST_F(LocalGit, WorktreePathsAreCheckedWhereTheirLinksLead) {
  testing::TempDir outside;
  fs::create_directories(outside.path() / "sub");
  // The link leads to "sub" and not to the temporary directory itself, which could lie directly
  // beside the root and so be allowed.
  fs::create_directory_symlink(outside.path() / "sub", root_ / "lnk");
  fs::create_symlink(root_ / "missing", root_ / "dangling");
  fs::create_directories(root_ / "in/deep");
  fs::create_directory_symlink(root_ / "in/deep", root_ / "inlnk");

  const struct {
    std::string path;
    std::string error_start;
  } refused[] = {
      {"lnk/wt", "Worktree path 'lnk/wt' is outside the workspace"},
      {(root_ / "lnk/wt").string(), "Worktree path '" + (root_ / "lnk/wt").string() + "' is outside"},
      // ".." climbs from the link's target, as the kernel does, not from "lnk".
      {"lnk/../wt", "Worktree path 'lnk/../wt' is outside the workspace"},
      {"lnk", "Worktree path 'lnk' is outside the workspace"},
      {"dangling/wt", "Worktree path 'dangling/wt' cannot be resolved: No such file or directory"},
  };
  // Each row takes its own branch name (b-0, b-1 and on), so no refusal can stem from a branch
  // left by an earlier row.
  for (const auto& row : refused) {
    EXPECT_TRUE(
        testing::error_of(rt_, git_->create_worktree({"b-" + std::to_string(&row - refused), row.path, true}))
            .starts_with(row.error_start))
        << row.path;
  }
  // A refusal must leave no trace: nothing may appear behind the link, and only the main worktree
  // is listed.
  EXPECT_TRUE(fs::is_empty(outside.path() / "sub"));
  EXPECT_FALSE(fs::exists(outside.path() / "wt"));
  EXPECT_EQ(run(git_->list_worktrees()).size(), 1u);

  // inlnk leads to in/deep, ".." climbs to in, then deep/wt gives in/deep/wt. Applied as text,
  // ".." would give deep/wt under the root.
  auto made = run(git_->create_worktree({"linked", std::string("inlnk/../deep/wt"), true}));
  EXPECT_EQ(made.first, (root_ / "in/deep/wt").string());
  EXPECT_TRUE(fs::exists(root_ / "in/deep/wt/a.txt"));
}

TEST_F(LocalGit, StatusLogBranchesStashesAndDiff) {
  repo_.write("a.txt", "changed");
  EXPECT_EQ(run(git_->status()).dirty_count, 1u);
  EXPECT_NE(run(git_->diff(std::nullopt)).find("+changed"), std::string::npos);
  run(git_->stash(std::string("keep"), false));
  auto stashes = run(git_->list_stashes());
  ASSERT_EQ(stashes.size(), 1u);
  EXPECT_EQ(stashes[0].message, "On main: keep");
  EXPECT_EQ(run(git_->log(5)).at(0).message, "first");
  EXPECT_EQ(run(git_->list_branches()).at(0).name, "main");
  // The branch exists, so git fails, and its text follows the backend's own prefix.
  EXPECT_EQ(testing::error_of(rt_, git_->create_branch({"main", "HEAD"}))
                .rfind("Failed to create branch: fatal:", 0),
            0u);
}

}  // namespace
}  // namespace nyx::workspace
