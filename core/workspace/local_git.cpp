/*
 * Offers the workspace's git operations as coroutines. Most methods copy root_ and their arguments
 * into a lambda, run a blocking git:: function through run_blocking_git and convert the result to
 * workspace types; checkout and list_remotes start git through run_git_command and turn a failed
 * exit into an Error with git's stderr. Worktree paths named by a caller go through
 * confined_worktree_path first. Members are read before the first suspension, so the object has to
 * live until the returned awaitable starts, not until it ends.
 */
#include "core/workspace/local_git.hpp"

#include <fmt/format.h>

#include "async/process.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/text/lossy_decode.hpp"
#include "common/tools/path_confinement.hpp"
#include "core/git/blocking_process.hpp"
#include "core/git/git_commands.hpp"
#include "core/git/git_installation.hpp"
#include "core/git/git_output_parsers.hpp"
#include "core/workspace/local_paths.hpp"

namespace nyx::workspace {

namespace {

// Moves f into a job for the blocking threads and hands back what it returns, void included. The
// job runs on another thread, so f should own its data: callers capture copies, not this.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking_git(F f) {
  auto job = async::spawn_blocking(std::move(f));
  co_return co_await std::move(job);
}

// Strips white space at the end only: "fatal: x\n" becomes "fatal: x", and text of nothing but
// white space becomes empty.
std::string stderr_trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                           text.back() == '\t' || text.back() == '\f' || text.back() == '\v')) {
    text.pop_back();
  }
  return text;
}

// A caller's worktree path, made absolute against the root and resolved as
// the kernel will follow it, links included, so that a link inside the
// workspace cannot carry the worktree out of it. Returns the resolved path.
std::filesystem::path confined_worktree_path(const std::filesystem::path& root, const std::string& given) {
  std::filesystem::path p(given);
  if (p.is_relative()) p = root / p;
  std::filesystem::path real_root;
  std::filesystem::path real;
  try {
    // Both sides are resolved the same way; otherwise a link in the root's own path would make
    // paths inside it look foreign.
    real_root = resolve_physical_path(root);
    real = resolve_physical_path(p);
  } catch (const Error& e) {
    throw Error(fmt::format("Worktree path '{}' cannot be resolved: {}", given, e.what()));
  }
  // Compares whole components, not characters. With the root /a/ws, /a/ws/t is inside; /a/wsx is
  // not, but passes as beside; /a/wsx/t is neither and is refused.
  const bool inside = common::tools::starts_with_components(real.native(), real_root.native());
  // The last test matters at the top of the tree: the parent of "/" is "/" itself, so for the root
  // /ws the path "/" would otherwise count as its sibling.
  const bool beside = real_root.has_parent_path() && real.has_parent_path() &&
                      real.parent_path() == real_root.parent_path() && real != real_root.parent_path();
  if (!inside && !beside) {
    throw Error(
        fmt::format("Worktree path '{}' is outside the workspace: it must lie inside '{}' or directly "
                    "beside it in '{}'",
                    given, root.native(), root.parent_path().native()));
  }
  // create_worktree hands this form to git, so git gets the path that was checked rather than the
  // caller's spelling.
  return real;
}

}  // namespace

boost::asio::awaitable<git::GitOutput> LocalWorkspaceGit::run_git_command(std::vector<std::string> args) {
  // Taken before the first suspension: the backend need not outlive it.
  async::ProcessOptions o = git::git_process(root_, args, output_cap_);
  const std::size_t cap = output_cap_;
  // Runs before git is started, and on a blocking thread so that it does not hold up the
  // coroutine's own.
  auto check = async::spawn_blocking([] { git::ensure_git_installed(); });
  co_await std::move(check);
  async::ProcessOutput out;
  // Covers a git that could not be run. A git that ran and failed does not throw here: it comes
  // back with success unset, and the caller decides.
  try {
    auto run = async::run_process(std::move(o));
    out = co_await std::move(run);
  } catch (const Error& e) {
    throw Error("Failed to execute git: " + git::spawn_failure_text(e));
  }
  co_return git::git_output(out, cap);
}

boost::asio::awaitable<bool> LocalWorkspaceGit::is_repository() {
  auto job = run_blocking_git([root = root_] { return git::is_git_repo(root); });
  co_return co_await std::move(job);
}

boost::asio::awaitable<WorkspaceGitStatus> LocalWorkspaceGit::status() {
  auto job = run_blocking_git([root = root_] { return git::get_status(root); });
  const git::StatusInfo s = co_await std::move(job);
  // Filled by position, so the order must follow the struct; the last two are both flags, and
  // swapping them would still compile.
  co_return WorkspaceGitStatus{s.branch, s.commit, s.dirty_count, s.is_worktree, s.is_dirty};
}

boost::asio::awaitable<std::vector<WorkspaceGitCommit>> LocalWorkspaceGit::log(std::uint64_t max_count) {
  auto job = run_blocking_git([root = root_, max_count] { return git::get_log(root, max_count); });
  auto commits = co_await std::move(job);
  std::vector<WorkspaceGitCommit> out;
  out.reserve(commits.size());
  for (auto& c : commits) {
    out.push_back({std::move(c.id), std::move(c.message), std::move(c.author), std::move(c.date)});
  }
  co_return out;
}

boost::asio::awaitable<std::vector<WorkspaceGitBranch>> LocalWorkspaceGit::list_branches() {
  auto job = run_blocking_git([root = root_] { return git::list_branches(root); });
  auto branches = co_await std::move(job);
  std::vector<WorkspaceGitBranch> out;
  for (auto& b : branches) out.push_back({std::move(b.name), b.is_current});
  co_return out;
}

boost::asio::awaitable<void> LocalWorkspaceGit::create_branch(WorkspaceGitCreateBranchRequest request) {
  auto job =
      run_blocking_git([root = root_, request] { git::create_branch(root, request.name, request.base); });
  co_await std::move(job);
}

boost::asio::awaitable<std::string> LocalWorkspaceGit::checkout(std::string reference, bool force) {
  // checkout reads "--end-of-options" as a path, so option-like values are
  // refused; the bare "-" (the previous branch) has a spelling that is no option.
  if (reference == "-") reference = "@{-1}";
  git::refuse_option_like(reference, "reference");
  std::vector<std::string> args{"checkout"};
  if (force) args.push_back("--force");
  args.push_back(std::move(reference));
  auto run = run_git_command(std::move(args));
  git::GitOutput out = co_await std::move(run);
  if (!out.success) throw Error(stderr_trimmed(std::move(out.stderr_text)));
  co_return std::move(out.stdout_text);
}

boost::asio::awaitable<std::string> LocalWorkspaceGit::diff(std::optional<std::string> target) {
  auto job = run_blocking_git(
      [root = root_, target, cap = output_cap_] { return git::get_diff(root, target, cap); });
  co_return co_await std::move(job);
}

boost::asio::awaitable<std::vector<WorkspaceGitRemote>> LocalWorkspaceGit::list_remotes() {
  // Git prints a line for fetch and one for push, which the direction field tells apart.
  auto run = run_git_command({"remote", "-v"});
  git::GitOutput out = co_await std::move(run);
  if (!out.success) throw Error(stderr_trimmed(std::move(out.stderr_text)));
  std::vector<WorkspaceGitRemote> remotes;
  for (auto& r : git::parse_remotes(out.stdout_text)) {
    remotes.push_back({std::move(r.name), std::move(r.url), std::move(r.direction)});
  }
  co_return remotes;
}

boost::asio::awaitable<std::vector<WorkspaceGitStash>> LocalWorkspaceGit::list_stashes() {
  auto job = run_blocking_git([root = root_] { return git::list_stashes(root); });
  auto stashes = co_await std::move(job);
  std::vector<WorkspaceGitStash> out;
  for (auto& s : stashes) out.push_back({s.index, std::move(s.message)});
  co_return out;
}

boost::asio::awaitable<void> LocalWorkspaceGit::stash(std::optional<std::string> message,
                                                      bool include_untracked) {
  auto job = run_blocking_git(
      [root = root_, message, include_untracked] { git::stash(root, message, include_untracked); });
  co_await std::move(job);
}

boost::asio::awaitable<std::vector<WorkspaceGitWorktree>> LocalWorkspaceGit::list_worktrees() {
  auto job = run_blocking_git([root = root_] { return git::list_worktrees(root); });
  auto trees = co_await std::move(job);
  std::vector<WorkspaceGitWorktree> out;
  for (auto& t : trees) out.push_back({std::move(t.path), std::move(t.branch), t.bare, t.detached});
  co_return out;
}

boost::asio::awaitable<WorkspaceWorktreeRef> LocalWorkspaceGit::create_worktree(
    WorkspaceGitCreateWorktreeRequest request) {
  std::filesystem::path p;
  if (request.path) {
    p = confined_worktree_path(root_, *request.path);
  } else {
    // Without a path the worktree goes beside the root: /a/ws and branch "dev" give /a/ws-dev. A
    // root of "/" has no file name, so "repo" stands in and the result is /repo-dev.
    const std::filesystem::path parent = root_.has_parent_path() ? root_.parent_path() : root_;
    const std::string name = root_.has_filename() ? text::from_utf8_lossy(root_.filename().native()) : "repo";
    p = parent / fmt::format("{}-{}", name, request.branch);
  }
  std::string t = text::from_utf8_lossy(p.native());
  // t and the branch are copied into the job because both are moved into the result once it has
  // ended.
  auto job = run_blocking_git([root = root_, branch = request.branch, t, nb = request.new_branch] {
    git::create_worktree(root, branch, t, nb);
  });
  co_await std::move(job);
  co_return WorkspaceWorktreeRef(std::move(t), std::move(request.branch));
}

boost::asio::awaitable<WorkspaceWorktreeRef> LocalWorkspaceGit::remove_worktree(std::string path,
                                                                                bool force) {
  // Git reads a relative path against the root, where it runs.
  confined_worktree_path(root_, path);
  // The check above is called for its exception alone: git and the returned reference both get the
  // path as the caller wrote it.
  auto job = run_blocking_git([root = root_, path, force] { git::remove_worktree(root, path, force); });
  co_await std::move(job);
  // The caller names a path and no branch, so the reference carries none.
  co_return WorkspaceWorktreeRef(std::move(path), std::nullopt);
}

}  // namespace nyx::workspace
