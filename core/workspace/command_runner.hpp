#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace nyx::workspace {

// Handed to the observer once the output streams are closed or the time-out fired.
struct CommandOutputSummary {
  std::uint64_t total_bytes = 0;     // all bytes the command wrote
  std::uint64_t captured_bytes = 0;  // bytes kept in the captured output
  bool truncated = false;            // bytes were dropped from the captured output
  bool timed_out = false;

  friend bool operator==(const CommandOutputSummary&, const CommandOutputSummary&) = default;
};

// Receives a command's output as it arrives. exec awaits each call before it
// reads on, and never makes two calls at once.
class CommandOutputObserver {
 public:
  virtual ~CommandOutputObserver() = default;
  // One chunk, in arrival order, decoded lossily by itself.
  virtual boost::asio::awaitable<void> on_output_delta(std::string text) = 0;
  // Exactly once, before exec returns.
  virtual boost::asio::awaitable<void> on_output_complete(CommandOutputSummary summary) = 0;
};

struct CommandRequest {
  std::string command;  // handed to the shell as one text
  std::uint64_t timeout_ms = 0;
  std::shared_ptr<CommandOutputObserver> observer;
  // Set over the inherited environment.
  std::shared_ptr<const std::map<std::string, std::string>> env;
};

struct CommandOutcome {
  std::string output;          // stdout and stderr interleaved in arrival order, bounded
  std::int32_t exit_code = 0;  // -1 when ended by a signal or timed out
  bool timed_out = false;
};

class WorkspaceCommandRunner {
 public:
  virtual ~WorkspaceCommandRunner() = default;
  // A non-zero exit is a success with that exit_code; only failures to start
  // or wait for the process throw (nyx::Error).
  virtual boost::asio::awaitable<CommandOutcome> exec(CommandRequest request) = 0;
};

}  // namespace nyx::workspace
