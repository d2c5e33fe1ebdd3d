/*
 * Turns each git operation into an argument list, runs it on the calling thread and shapes the
 * result. Apart from is_git_repo, the helpers go through run_git, which makes sure of the
 * installation first and converts the child's output last. Helpers that read parse the standard
 * output and do not throw on a failing exit status, while those that change the repository hand
 * the result to check, which throws with git's own error text.
 */
#include "core/git/git_commands.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text/trim.hpp"
#include "core/git/blocking_process.hpp"
#include "core/git/git_installation.hpp"
#include "core/git/git_invocation.hpp"
#include "core/git/git_output_parsers.hpp"

namespace nyx::git {

namespace {

constexpr const char* kEnd = "--end-of-options";

// The label is joined directly to git's error text, so it must end in its own ": ".
void check(const GitOutput& out, const char* what) {
  if (!out.success) throw Error(std::string(what) + out.stderr_text);
}

}  // namespace

// Looks at the first character only: "--orphan=x" is refused, "a-b" and an empty value pass.
void refuse_option_like(std::string_view value, std::string_view what) {
  if (value.starts_with('-'))
    throw Error(fmt::format("Invalid {} '{}': it must not start with '-'", what, value));
}

GitOutput run_git(const std::filesystem::path& repo, const std::vector<std::string>& args,
                  std::size_t output_cap) {
  ensure_git_installed();
  async::ProcessOutput out;
  try {
    // The installation check and git_output stay outside the try, so their own error texts are not
    // wrapped in this one.
    out = run_process_blocking(git_process(repo, args, output_cap));
  } catch (const std::exception& e) {
    throw Error("Failed to execute git: " + spawn_failure_text(e));
  }
  return git_output(out, output_cap);
}

bool is_git_repo(const std::filesystem::path& repo) {
  try {
    // Goes around run_git, so a missing git gives false here and not the installation error.
    return run_process_blocking(git_process(repo, {"rev-parse", "--git-dir"})).success();
  } catch (const std::exception&) {
    return false;
  }
}

StatusInfo get_status(const std::filesystem::path& repo) {
  StatusInfo s;
  const GitOutput head = run_git(repo, {"rev-parse", "--abbrev-ref", "HEAD"});
  // Before the first commit HEAD does not resolve and git fails, which gives "(detached)". On a
  // checked-out commit git succeeds and prints "HEAD", which is kept as the branch.
  s.branch = head.success ? std::string(text::trim(head.stdout_text)) : "(detached)";
  // With no commit yet, standard output is empty and so is this field.
  s.commit = std::string(text::trim(run_git(repo, {"log", "--oneline", "-1", "--no-decorate"}).stdout_text));
  // A linked worktree has its git directory under .git/worktrees of the main repository, so the
  // path tells the two apart.
  s.is_worktree = text::trim(run_git(repo, {"rev-parse", "--git-dir"}).stdout_text).find(".git/worktrees") !=
                  std::string_view::npos;
  const GitOutput status = run_git(repo, {"status", "--porcelain", "--short"});
  for (std::string_view line : output_lines(status.stdout_text)) {
    // Porcelain status prints one line per entry, untracked ones included.
    if (!line.empty()) ++s.dirty_count;
  }
  s.is_dirty = s.dirty_count > 0;
  return s;
}

std::vector<CommitInfo> get_log(const std::filesystem::path& repo, std::uint64_t limit) {
  // Git does not escape the subject, so a bar in it shifts the later fields: "a|b" gives message
  // "a" and author "b".
  return parse_log(run_git(repo, {"log", "--format=%H|%s|%an|%ad", "--date=format:%Y-%m-%d %H:%M",
                                  "-" + std::to_string(limit)})
                       .stdout_text);
}

std::string get_diff(const std::filesystem::path& repo, const std::optional<std::string>& target,
                     std::size_t output_cap) {
  std::vector<std::string> args{"diff"};
  if (target) {
    // Behind this marker "--output=x" is looked up as a revision and fails, and no file is
    // written.
    args.push_back(kEnd);
    args.push_back(*target);
  }
  return run_git(repo, args, output_cap).stdout_text;
}

std::vector<BranchInfo> list_branches(const std::filesystem::path& repo) {
  return parse_branches(run_git(repo, {"branch"}).stdout_text);
}

void create_branch(const std::filesystem::path& repo, const std::string& name, const std::string& base) {
  // checkout reads "--end-of-options" as a path; the value after "-b" is its
  // argument already, the base is checked here.
  refuse_option_like(base, "base");
  check(run_git(repo, {"checkout", "-b", name, base}), "Failed to create branch: ");
}

std::vector<StashInfo> list_stashes(const std::filesystem::path& repo) {
  return parse_stashes(run_git(repo, {"stash", "list", "--format=%H|%gd|%s"}).stdout_text);
}

void stash(const std::filesystem::path& repo, const std::optional<std::string>& message,
           bool include_untracked) {
  std::vector<std::string> args{"stash", "push"};
  if (include_untracked) args.push_back("-u");
  if (message) {
    args.push_back("-m");
    args.push_back(*message);
  }
  check(run_git(repo, args), "Failed to stash: ");
}

std::vector<WorktreeInfo> list_worktrees(const std::filesystem::path& repo) {
  return parse_worktrees(run_git(repo, {"worktree", "list", "--porcelain"}).stdout_text);
}

void create_worktree(const std::filesystem::path& repo, const std::string& branch,
                     const std::string& directory, bool new_branch) {
  std::vector<std::string> args{"worktree", "add"};
  if (new_branch) {
    // Here the branch is the argument of -b and stands before the marker; otherwise it is what to
    // check out and follows the directory.
    args.insert(args.end(), {"-b", branch, kEnd, directory});
  } else {
    args.insert(args.end(), {kEnd, directory, branch});
  }
  check(run_git(repo, args), "Failed to create worktree: ");
}

void remove_worktree(const std::filesystem::path& repo, const std::string& directory, bool force) {
  std::vector<std::string> args{"worktree", "remove"};
  if (force) args.push_back("--force");
  args.push_back(kEnd);
  args.push_back(directory);
  check(run_git(repo, args), "Failed to remove worktree: ");
}

}  // namespace nyx::git
