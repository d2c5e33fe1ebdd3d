#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_dir.hpp"

namespace nyx::testing {

// A real git repository in a temporary directory, made with the `git`
// command. User name and e-mail are set in the repository itself, and the
// machine's global and system git configuration are kept out, so commits
// work the same on every machine.
class GitRepo {
 public:
  // `git init` with branch "main".
  GitRepo();

  const std::filesystem::path& path() const { return dir_.path(); }
  const TempDir& dir() const { return dir_; }

  // Runs git in the repository and returns its standard output; throws with
  // git's error text when it fails.
  std::string git(const std::vector<std::string>& args) const;

  std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const {
    return dir_.write(relative, content);
  }
  // Writes `files` (path -> content), stages them and commits; returns the
  // new commit's id.
  std::string commit(const std::string& message, const std::map<std::string, std::string>& files = {}) const;
  // `git add -A` and commit everything in the work tree.
  std::string commit_all(const std::string& message) const;
  std::string head() const;

  // The environment git runs with here (also for tests that run git themselves).
  static std::vector<std::pair<std::string, std::string>> environment();

 private:
  TempDir dir_;
};

}  // namespace nyx::testing
