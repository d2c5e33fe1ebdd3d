/*
 * Drives the git command inside a temporary directory. Every operation goes through git(), which
 * fixes the working directory and environment and turns a non-zero exit into an exception, so
 * callers need no checks of their own.
 */
#include "testing/git_repo.hpp"

#include "base/error.hpp"
#include "testing/command.hpp"

namespace nyx::testing {

namespace {

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

// Also keeps git from prompting for credentials, which would stall a test, and fixes its messages
// to untranslated text.
std::vector<std::pair<std::string, std::string>> GitRepo::environment() {
  return {{"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_CONFIG_GLOBAL", "/dev/null"},
          {"GIT_TERMINAL_PROMPT", "0"},
          {"LC_ALL", "C"}};
}

// dir_ is initialised first, since git() runs in it. The identity goes into the repository's own
// configuration because environment() shuts out the global one.
GitRepo::GitRepo() : dir_("nyx-git") {
  git({"init", "-q", "-b", "main"});
  git({"config", "user.name", "Nyx Test"});
  git({"config", "user.email", "test@nyx.invalid"});
  git({"config", "commit.gpgsign", "false"});
}

std::string GitRepo::git(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandOptions options;
  options.cwd = dir_.path();
  options.env = environment();
  CommandResult r = run_command(argv, options);
  if (r.exit_code != 0) {
    std::string shown;
    for (const auto& a : args) shown += " " + a;
    throw Error("git" + shown + " failed with exit code " + std::to_string(r.exit_code) + ": " +
                trimmed(r.err));
  }
  return r.out;
}

std::string GitRepo::commit(const std::string& message,
                            const std::map<std::string, std::string>& files) const {
  // After "--" git reads each argument as a path, even one starting with a dash.
  std::vector<std::string> add{"add", "--"};
  for (const auto& [path, content] : files) {
    write(path, content);
    add.push_back(path);
  }
  if (files.size() > 0) git(add);
  // --allow-empty lets a call without files still create a commit.
  git({"commit", "-q", "--allow-empty", "-m", message});
  return head();
}

std::string GitRepo::commit_all(const std::string& message) const {
  git({"add", "-A"});
  git({"commit", "-q", "--allow-empty", "-m", message});
  return head();
}

// git ends the id with a newline, which is trimmed so that ids compare equal.
std::string GitRepo::head() const { return trimmed(git({"rev-parse", "HEAD"})); }

}  // namespace nyx::testing
