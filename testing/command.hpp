#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace nyx::testing {

struct CommandResult {
  int exit_code = -1;  // 128 + signal number when killed by a signal
  std::string out;
  std::string err;
};

struct CommandOptions {
  std::filesystem::path cwd;  // empty: the current directory
  // Added to (or replacing in) the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  std::string input;  // fed to stdin, which is then closed
};

// Runs a program (looked up on PATH, no shell) to completion with the
// process module (async/process.hpp) and collects all its output. Throws only
// when it cannot be started.
CommandResult run_command(const std::vector<std::string>& argv, const CommandOptions& options = {});

}  // namespace nyx::testing
