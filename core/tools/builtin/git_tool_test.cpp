/*
 * Exercises the git tool end to end: it passes JSON arguments to the tool, then compares the text,
 * metadata and error kind that come back and looks at the repository itself for side effects. Most
 * cases run twice through one fixture, once on a local repository and once through a test server
 * backed by that same repository, so a change made directly in the repository is visible to both.
 * Where the backends differ, the test branches on which one is in use. Cases that need a different
 * setup, such as a huge diff, a plain directory or a git handle that hangs, build their own
 * services.
 */
#include "core/tools/builtin/git_tool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "async/cancellation_token.hpp"
#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "core/tools/builtin/builtin_tool_test_support.hpp"
#include "core/workspace/remote_git/remote_git_config.hpp"
#include "core/workspace/services.hpp"
#include "testing/git_repo.hpp"
#include "testing/remote_git_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools::builtin {
namespace {

namespace fs = std::filesystem;
using workspace::WorkspaceServices;

enum class Backend { Local, Remote };

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The same calls on a local repository and through the remote git server
// backed by that repository.
class GitToolTest : public ::testing::TestWithParam<Backend> {
 protected:
  // Two commits give the tests a HEAD~1 to use: a.txt exists in both, b.txt only from the second.
  // The members are already constructed when this body runs, so root_ is valid here.
  GitToolTest() {
    repo_.commit("first", {{"a.txt", "one\n"}});
    repo_.commit("second", {{"b.txt", "two\n"}});
    auto local = WorkspaceServices::local(root_);
    if (GetParam() == Backend::Remote) {
      // The server works on repo_ itself, so edits and commits made through repo_ show up in
      // remote answers without any copying.
      server_.emplace(repo_);
      workspace::remote_git::RemoteGitBackendConfig config;
      config.base_url = server_->base_url();
      config.repo_id = "r1";
      // The files stay local; git goes to the server.
      local = WorkspaceServices::with_remote_git(WorkspaceServices::local(other_.path()), config);
    }
    // Despite its name, the variable holds the remote-git services by now when the parameter is
    // Remote.
    services_ = local;
  }

  // Returns the output unjudged, for calls expected to fail; ok() wraps it for calls that must
  // succeed.
  ToolOutput run(json::Value arguments) {
    return test::run_tool(rt_, tool_, std::move(arguments), services_);
  }
  ToolOutput ok(json::Value arguments) {
    // Arguments are passed as a copy, not moved, because the failure message below still dumps
    // them. The check is non-fatal, so callers get the output even after a failure.
    ToolOutput out = run(arguments);
    EXPECT_TRUE(out.success) << arguments.dump() << ": " << out.content;
    return out;
  }
  bool remote() const { return GetParam() == Backend::Remote; }

  // Declared first so that the environment is set before repo_ is built and outlives the members
  // below. Without it, the system or user git configuration or a translated git message could
  // change the texts compared here.
  testing::ScopedEnv env_{{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"LC_ALL", "C"}};
  async::Runtime rt_{{.worker_threads = 2}};
  testing::GitRepo repo_;
  testing::TempDir other_;
  // Must follow repo_, whose path it reads. Canonical form resolves symbolic links, so a temporary
  // directory reached through a link still matches the absolute paths that the worktree tests
  // expect.
  fs::path root_ = fs::canonical(repo_.path());
  // Stays empty for the local backend. Being declared after repo_, it is destroyed before the
  // repository it serves.
  std::optional<testing::RemoteGitServer> server_;
  std::shared_ptr<const WorkspaceServices> services_;
  GitTool tool_;
};

// The lambda gives each instance a readable suffix, so a failure names its backend instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Backends, GitToolTest, ::testing::Values(Backend::Local, Backend::Remote),
                         [](const auto& info) { return info.param == Backend::Local ? "Local" : "Remote"; });

TEST_P(GitToolTest, StatusLogAndDiff) {
  ToolOutput status = ok({{"command", "status"}});
  // The commit line is checked in two parts because the text between them varies from run to run.
  EXPECT_TRUE(status.content.starts_with("Branch: main\nLast commit: ")) << status.content;
  EXPECT_TRUE(has(status.content, " second\nWorking tree: clean\n")) << status.content;
  EXPECT_EQ(status.metadata, (json::Value{{"command", "status"}}));

  const std::string log = ok({{"command", "log"}}).content;
  EXPECT_TRUE(log.starts_with("2 commits, newest first:\n" + repo_.head() + " ")) << log;
  EXPECT_TRUE(has(log, ": second\n") && has(log, ": first\n")) << log;
  // With two commits and a limit of 1, the header counts the commits shown, not those that exist,
  // and a closing hint tells the model how to get more.
  const std::string one = ok({{"command", "log"}, {"limit", 1}}).content;
  EXPECT_TRUE(one.starts_with("1 commit, newest first:\n")) << one;
  EXPECT_TRUE(has(one, "Showing the newest 1; ask with a higher limit (at most 200) for more.")) << one;

  EXPECT_EQ(ok({{"command", "diff"}}).content, "No changes in the working tree against the index.\n");
  // The edit stays unstaged, so a diff without a target, which compares with the index, shows it.
  repo_.write("a.txt", "changed\n");
  EXPECT_TRUE(has(ok({{"command", "status"}}).content, "Working tree: 1 changed path\n"));
  ToolOutput diff = ok({{"command", "diff"}});
  EXPECT_TRUE(has(diff.content, "-one\n+changed\n")) << diff.content;
  // A target compares the working tree with that revision, so the result holds both b.txt from the
  // second commit and the uncommitted edit of a.txt.
  const std::string against = ok({{"command", "diff"}, {"target", "HEAD~1"}}).content;
  EXPECT_TRUE(has(against, "+two\n") && has(against, "+changed\n")) << against;
  // Restores the file through git directly, which leaves nothing to report against HEAD.
  repo_.git({"checkout", "--", "a.txt"});
  EXPECT_EQ(ok({{"command", "diff"}, {"target", "HEAD"}}).content, "No differences against HEAD.\n");
}

// Each line is 7 bytes and gains a "+" in the diff. The loop stops at 171,429 lines, or 1,200,003
// bytes, so the diff exceeds 1,371,000 bytes and has to be cut at 1,048,576.
TEST(GitTool, ALongDiffIsCutAtACharacterBoundary) {
  testing::ScopedEnv env{{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  async::Runtime rt{{.worker_threads = 1}};
  testing::GitRepo repo;
  repo.commit("first", {{"big.txt", "x\n"}});
  // Lines of "+" and two-byte characters put a character across the cut.
  std::string big;
  while (big.size() < 1'200'000) big += "\xc3\xa9\xc3\xa9\xc3\xa9\n";
  repo.write("big.txt", big);
  GitTool tool;
  const ToolOutput out =
      test::run_tool(rt, tool, {{"command", "diff"}}, WorkspaceServices::local(repo.path()));
  ASSERT_TRUE(out.success) << out.content.substr(0, 200);
  const std::string marker =
      "\n... [diff cut at 1048576 bytes; diff against a narrower target to see the rest]\n";
  // Fatal on purpose: with content shorter than the marker, the subtraction below would wrap
  // around.
  ASSERT_TRUE(out.content.ends_with(marker));
  const std::string shown = out.content.substr(0, out.content.size() - marker.size());
  EXPECT_LE(shown.size(), 1'048'576u);
  // The characters here are at most two bytes long, so backing up to a boundary may cost one byte
  // and no more.
  EXPECT_GE(shown.size(), 1'048'575u);
  // The top two bits tell the cases apart: a lead byte 0xC3 masks to 0xC0, a continuation byte
  // 0xA9 to 0x80, and "+" to 0x00. Only the first would mean half a character.
  EXPECT_NE(static_cast<unsigned char>(shown.back()) & 0xC0, 0xC0u);  // no lead byte left dangling
}

TEST_P(GitToolTest, BranchesCheckoutAndRemotesInPages) {
  // The local backend checks the new branch out, the server does not.
  EXPECT_EQ(ok({{"command", "branch"}, {"name", "feature"}}).content,
            std::string("Created branch 'feature' from HEAD; the current branch is ") +
                (remote() ? "main" : "feature") + ".\n");
  // Starts at the first commit, which the status and log checks after the later checkout depend
  // on.
  ok({{"command", "branch"}, {"name", "older"}, {"base", "HEAD~1"}});
  // Brings both backends back to the same current branch, since creating a branch moved only the
  // local one.
  ok({{"command", "checkout"}, {"reference", "main"}});

  // The order is feature, main, older. A limit of 2 shows the first two and hands out offset 2 as
  // the cursor, and the next page then holds the one that remains. The footer counts the items on
  // the page, not those seen so far.
  ToolOutput first = ok({{"command", "branch"}, {"limit", 2}});
  EXPECT_EQ(
      first.content,
      "Branches:\n  feature\n* main\n\n2 of 3 branches\nMore branches available; continue with cursor=2\n");
  EXPECT_EQ(first.metadata->at("page").at("next_cursor"), "2");
  EXPECT_EQ(ok({{"command", "branch"}, {"limit", 2}, {"cursor", "2"}}).content,
            "Branches:\n  older\n\n1 of 3 branches\n");

  // The expected line is 19 characters long; only that prefix is compared, so text after it does
  // not matter.
  EXPECT_EQ(ok({{"command", "checkout"}, {"reference", "older"}}).content.substr(0, 19),
            "Checked out older.\n");
  EXPECT_TRUE(ok({{"command", "status"}}).content.starts_with("Branch: older\nLast commit: "));
  // HEAD is now the first commit, so the log has one entry where main had two. The header line is
  // 24 characters long.
  EXPECT_EQ(ok({{"command", "log"}}).content.substr(0, 24), "1 commit, newest first:\n");

  EXPECT_EQ(ok({{"command", "remote"}}).content, "No remotes.\n");
  // One remote yields a fetch row and a push row, and the footer counts rows, hence 2 of 2.
  repo_.git({"remote", "add", "origin", "https://example.invalid/r.git"});
  EXPECT_EQ(ok({{"command", "remote"}}).content,
            "Remotes:\norigin\thttps://example.invalid/r.git (fetch)\norigin\thttps://example.invalid/r.git "
            "(push)\n\n2 of 2 remotes\n");
}

TEST_P(GitToolTest, StashCreatesOnlyWhenThereIsSomethingToSave) {
  // Without a message or include_untracked the command lists stashes; the calls below show which
  // arguments turn it into a save.
  EXPECT_EQ(ok({{"command", "stash"}}).content, "No stashes.\n");
  repo_.write("a.txt", "changed\n");
  EXPECT_EQ(ok({{"command", "stash"}, {"message", "wip"}}).content,
            "Stashed the working tree changes as 'wip' (stash@{0}).\n");
  // The previous stash put a.txt back to its committed state, so there is nothing left to save and
  // the tool must not claim a new stash.
  EXPECT_EQ(ok({{"command", "stash"}, {"message", "again"}}).content,
            "No local changes to save; no stash was created.\n");
  // The only change is an untracked file, so a stash is created here only because
  // include_untracked is true. That flag alone is enough to ask for a save.
  repo_.write("new.txt", "untracked\n");
  EXPECT_EQ(ok({{"command", "stash"}, {"include_untracked", true}}).content,
            "Stashed the working tree changes and untracked files (stash@{0}).\n");
  EXPECT_FALSE(fs::exists(root_ / "new.txt"));

  // An explicit false still means list. The newest stash comes first: the one without a message
  // carries git's own "WIP on main" text, and 'wip' has moved from index 0 to 1.
  const std::string list = ok({{"command", "stash"}, {"include_untracked", false}}).content;
  EXPECT_TRUE(list.starts_with("Stashes:\nstash@{0}: WIP on main: ")) << list;
  EXPECT_TRUE(has(list, "\nstash@{1}: On main: wip\n\n2 of 2 stashes\n")) << list;
}

// Revisions and branch names never start with "-"; git would read one that
// does as an option, so it is refused before anything runs.
TEST_P(GitToolTest, OptionLikeRevisionsAndNamesAreRefused) {
  // Lies outside the repository. If git obeyed one of the options below, this file could appear,
  // so its absence is checked at the end.
  const std::string out_file = (other_.path() / "x").string();
  const std::string head = repo_.head();
  // Only the message for target suggests the './' spelling, because a diff target may also be a
  // path; names, bases, references and worktree branches have no such form.
  const struct {
    json::Value arguments;
    std::string message;
  } cases[] = {
      {{{"command", "diff"}, {"target", "-rf"}},
       "Invalid target '-rf': it must not start with '-'; write a path that starts with '-' as './-rf'"},
      {{{"command", "diff"}, {"target", "--output=" + out_file}},
       "Invalid target '--output=" + out_file +
           "': it must not start with '-'; write a path that starts with "
           "'-' as './--output=" +
           out_file + "'"},
      {{{"command", "branch"}, {"name", "--upload-pack=touch " + out_file}},
       "Invalid name '--upload-pack=touch " + out_file + "': it must not start with '-'"},
      {{{"command", "branch"}, {"name", "b"}, {"base", "-rf"}},
       "Invalid base '-rf': it must not start with '-'"},
      {{{"command", "checkout"}, {"reference", "--output=" + out_file}},
       "Invalid reference '--output=" + out_file + "': it must not start with '-'"},
      {{{"command", "checkout"}, {"reference", "-f"}}, "Invalid reference '-f': it must not start with '-'"},
      {{{"command", "worktree"}, {"subcommand", "add"}, {"branch", "-rf"}},
       "Invalid branch '-rf': it must not start with '-'"},
  };
  for (const auto& c : cases) {
    ToolOutput out = run(c.arguments);
    EXPECT_FALSE(out.success) << c.arguments.dump();
    EXPECT_EQ(out.content, c.message);
    EXPECT_EQ(out.error_kind, ToolErrorKind(ToolErrorKind::InvalidArgument{c.message}));
  }
  // The refusals must leave no trace: no file written, no branch besides main, and HEAD where it
  // was.
  EXPECT_FALSE(fs::exists(out_file));
  EXPECT_EQ(repo_.git({"branch", "--format=%(refname:short)"}), "main\n");
  EXPECT_EQ(repo_.head(), head);
}

// A stash message is the value of "-m" and a worktree path follows
// "--end-of-options": both are data, whatever they start with.
TEST_P(GitToolTest, OptionLikeDataIsPassedAsData) {
  // Gives the stash something to save; with a clean tree no stash would be created and the message
  // would go untested.
  repo_.write("a.txt", "changed\n");
  const std::string message = "--upload-pack=touch " + (other_.path() / "x").string();
  ok({{"command", "stash"}, {"message", message}});
  EXPECT_TRUE(has(ok({{"command", "stash"}}).content, "stash@{0}: On main: " + message + "\n"));
  EXPECT_FALSE(fs::exists(other_.path() / "x"));
  if (remote()) return;  // no worktrees there

  // The relative path resolves against the workspace root, so the directory is really called
  // "-rf". Its b.txt shows that the new branch was checked out there from HEAD.
  ToolOutput made = ok({{"command", "worktree"},
                        {"subcommand", "add"},
                        {"branch", "topic"},
                        {"new_branch", true},
                        {"path", "-rf"}});
  EXPECT_EQ(made.content, "Created worktree " + (root_ / "-rf").string() + " on the new branch topic.\n");
  EXPECT_TRUE(fs::exists(root_ / "-rf" / "b.txt"));
  // Removal echoes the path as given, whereas creation reports the absolute one.
  EXPECT_EQ(ok({{"command", "worktree"}, {"subcommand", "remove"}, {"path", "-rf"}}).content,
            "Removed worktree -rf.\n");
  EXPECT_FALSE(fs::exists(root_ / "-rf"));
}

TEST_P(GitToolTest, Worktrees) {
  // Even the plain listing is refused on the remote backend, with an Unsupported kind that repeats
  // the message.
  if (remote()) {
    ToolOutput out = run({{"command", "worktree"}});
    EXPECT_FALSE(out.success);
    EXPECT_EQ(out.content, "git worktrees are not available in this workspace");
    EXPECT_EQ(out.error_kind, ToolErrorKind(ToolErrorKind::Unsupported{out.content}));
    return;
  }
  // Creating a branch locally also checks it out, and git refuses to check out one branch in two
  // worktrees. Going back to main frees side for the new worktree.
  ok({{"command", "branch"}, {"name", "side"}});
  ok({{"command", "checkout"}, {"reference", "main"}});
  EXPECT_EQ(ok({{"command", "worktree"}, {"subcommand", "add"}, {"branch", "side"}, {"path", "wt"}}).content,
            "Created worktree " + (root_ / "wt").string() + " on branch side.\n");
  // With no subcommand the tool lists, and the main working tree counts as a worktree, so there
  // are two.
  EXPECT_EQ(ok({{"command", "worktree"}}).content, "Worktrees:\n" + root_.string() + " [main]\n" +
                                                       (root_ / "wt").string() +
                                                       " [side]\n\n2 of 2 worktrees\n");
  // A path outside the workspace is reported as a failed git command, not in the form used for
  // malformed arguments.
  ToolOutput outside = run(
      {{"command", "worktree"}, {"subcommand", "add"}, {"branch", "x"}, {"new_branch", true}, {"path", "/"}});
  EXPECT_FALSE(outside.success);
  EXPECT_TRUE(outside.content.starts_with("git worktree failed: Worktree path '/' is outside the workspace"))
      << outside.content;
  ok({{"command", "worktree"}, {"subcommand", "remove"}, {"path", "wt"}});
  EXPECT_FALSE(fs::exists(root_ / "wt"));
}

TEST_P(GitToolTest, FailuresTellWhatToDo) {
  // Mistakes in the arguments come back as InvalidArgument with the same text as the content. The
  // last case passes an offset that is well formed but too large: the repository has one branch,
  // and 9 is beyond 1.
  const struct {
    json::Value arguments;
    std::string message;
  } refused[] = {
      {{{"command", "commit"}},
       "Unknown git command 'commit'. Use one of: status, log, diff, branch, checkout, stash, remote, "
       "worktree"},
      {json::Value::object(), "command parameter is required"},
      {{{"command", "checkout"}}, "reference parameter is required for git checkout"},
      {{{"command", "branch"}, {"name", ""}}, "name must not be empty"},
      {{{"command", "stash"}, {"message", 5}}, "message must be a string"},
      {{{"command", "worktree"}, {"subcommand", "prune"}},
       "Unknown worktree subcommand 'prune'. Use one of: list, add, remove"},
      {{{"command", "worktree"}, {"subcommand", "remove"}},
       "path parameter is required for git worktree remove"},
      {{{"command", "log"}, {"limit", 0}}, "limit must be a positive integer"},
      {{{"command", "branch"}, {"cursor", "x"}}, "cursor is invalid or expired"},
      {{{"command", "branch"}, {"cursor", "9"}}, "cursor offset 9 exceeds result length 1"},
  };
  for (const auto& c : refused) {
    ToolOutput out = run(c.arguments);
    EXPECT_FALSE(out.success) << c.arguments.dump();
    EXPECT_EQ(out.content, c.message);
    EXPECT_EQ(out.error_kind, ToolErrorKind(ToolErrorKind::InvalidArgument{c.message}));
  }

  // The argument is well formed, so the failure comes from the checkout. Only the prefix and the
  // missing name are compared, which leaves the backend free in its wording.
  ToolOutput missing = run({{"command", "checkout"}, {"reference", "nowhere"}});
  EXPECT_FALSE(missing.success);
  EXPECT_TRUE(missing.content.starts_with("git checkout failed: ")) << missing.content;
  EXPECT_TRUE(has(missing.content, "nowhere")) << missing.content;

  ok({{"command", "branch"}, {"name", "twice"}});
  ToolOutput again = run({{"command", "branch"}, {"name", "twice"}});
  EXPECT_FALSE(again.success);
  EXPECT_TRUE(has(again.content, "twice") && has(again.content, "exists")) << again.content;
  // The server reports a duplicate branch as a typed conflict with a code, while the local backend
  // gives only text and no error kind.
  if (remote()) {
    // Fatal checks, because the lines after them dereference the kind and then the conflict.
    ASSERT_TRUE(again.error_kind);
    const auto* conflict = std::get_if<ToolErrorKind::RemoteGitConflict>(&again.error_kind->variant());
    ASSERT_NE(conflict, nullptr);
    EXPECT_EQ(conflict->code, "branch_exists");
  } else {
    EXPECT_TRUE(again.content.starts_with("git branch failed: Failed to create branch: ")) << again.content;
    EXPECT_EQ(again.error_kind, std::nullopt);
  }
}

TEST(GitTool, OutsideARepositoryOrWithoutGit) {
  testing::ScopedEnv env{{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  async::Runtime rt{{.worker_threads = 1}};
  testing::TempDir dir;
  GitTool tool;
  // The directory was never initialised as a repository, yet the services still carry a git
  // handle. The problem therefore shows up per call, as a failure of that command.
  auto services = WorkspaceServices::local(dir.path());
  ToolOutput out = test::run_tool(rt, tool, {{"command", "log"}}, services);
  EXPECT_FALSE(out.success);
  EXPECT_EQ(out.content, "git log failed: The workspace is not a git repository");

  // Edits a copy of the services. With no git handle the answer is Unsupported, unlike the failure
  // above.
  auto without = std::make_shared<WorkspaceServices>(*services);
  without->git = nullptr;
  out = test::run_tool(rt, tool, {{"command", "status"}}, without);
  EXPECT_EQ(out.content, "git is not available in this workspace");
  EXPECT_EQ(out.error_kind, ToolErrorKind(ToolErrorKind::Unsupported{out.content}));
}

// A git whose first question either fails with an aborted read or never
// answers.
class StalledGit final : public workspace::WorkspaceGit {
 public:
  explicit StalledGit(bool abort_read) : abort_read_(abort_read) {}
  // The co_await makes this a coroutine, so the exception is raised when the tool awaits the
  // result, not when it calls the method.
  boost::asio::awaitable<bool> is_repository() override {
    if (abort_read_) throw boost::system::system_error(boost::asio::error::operation_aborted);
    // Waits on a fresh token that nothing cancels, so the wait ends only when the whole call is
    // stopped from outside.
    co_await async::CancellationToken().cancelled();
    co_return true;
  }
  // This and the following overrides are not coroutines, so they throw at the call itself. They
  // are not expected to run, because is_repository() fails or hangs first.
  boost::asio::awaitable<workspace::WorkspaceGitStatus> status() override { throw unused(); }
  boost::asio::awaitable<std::vector<workspace::WorkspaceGitCommit>> log(std::uint64_t) override {
    throw unused();
  }
  boost::asio::awaitable<std::vector<workspace::WorkspaceGitBranch>> list_branches() override {
    throw unused();
  }
  boost::asio::awaitable<void> create_branch(workspace::WorkspaceGitCreateBranchRequest) override {
    throw unused();
  }
  boost::asio::awaitable<std::string> checkout(std::string, bool) override { throw unused(); }
  boost::asio::awaitable<std::string> diff(std::optional<std::string>) override { throw unused(); }
  boost::asio::awaitable<std::vector<workspace::WorkspaceGitRemote>> list_remotes() override {
    throw unused();
  }

 private:
  static std::logic_error unused() { return std::logic_error("not used"); }
  bool abort_read_;
};

TEST(GitTool, AnAbortedReadIsAFailureAndAStoppedCallStaysCancelled) {
  async::Runtime rt{{.worker_threads = 1}};
  testing::TempDir dir;
  GitTool tool;
  // Returns the call without running it. The awaitable refers to tool, so it has to be run while
  // tool is alive.
  auto with_git = [&](bool abort_read) {
    auto services = std::make_shared<WorkspaceServices>(*WorkspaceServices::local(dir.path()));
    services->git = std::make_shared<StalledGit>(abort_read);
    ToolContext context;
    context.workspace_services = std::move(services);
    return tool.execute({{"command", "status"}}, std::move(context));
  };
  using namespace std::chrono_literals;
  // The hour is far more than the call needs, so a value here means the tool answered by itself.
  // An aborted read that nobody asked for must become an ordinary failure and not pass for a
  // cancellation.
  const auto aborted = rt.block_on(async::with_timeout(1h, with_git(true)));
  ASSERT_TRUE(aborted.has_value());
  EXPECT_FALSE(aborted->success);
  EXPECT_TRUE(aborted->content.starts_with("git status failed: ")) << aborted->content;
  // The timeout stops the hanging call at once. An empty result shows that the tool did not turn
  // the stop into a failure output of its own.
  EXPECT_FALSE(rt.block_on(async::with_timeout(0ms, with_git(false))).has_value());
}

}  // namespace
}  // namespace nyx::tools::builtin
