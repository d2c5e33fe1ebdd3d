#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

// An outside component that runs the bash tool's commands instead of the
// workspace's command runner. None is built into the runtime: a session has
// one only when its host hands it a handle.
namespace nyx::tools {

struct SandboxOutput {
  std::string stdout_text;
  std::string stderr_text;
  std::int32_t exit_code = 0;
};

class BashSandbox {
 public:
  virtual ~BashSandbox() = default;
  // Runs `command` in `working_directory` (the bash tool passes
  // "/workspace"). Throws to report that the command could not be run;
  // abandoning the awaitable must stop the command.
  virtual boost::asio::awaitable<SandboxOutput> exec(std::string command, std::string working_directory) = 0;
};

}  // namespace nyx::tools
