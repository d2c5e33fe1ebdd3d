#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "async/task.hpp"

namespace nyx::commands {

// What a command may read about its session; built anew for every dispatch.
struct CommandContext {
  struct McpServer {
    std::string name;
    std::size_t tool_count = 0;
  };
  std::string session_id;
  std::string workspace;
  std::string model;
  std::size_t history_len = 0;
  std::uint64_t total_tokens = 0;
  double total_cost = 0.0;
  std::vector<std::string> tool_names;  // registry order
  std::vector<McpServer> mcp_servers;
};

// What a command asks its session to do.
struct SwitchModel {
  std::string model;
  friend bool operator==(const SwitchModel&, const SwitchModel&) = default;
};
struct Compact {
  friend bool operator==(const Compact&, const Compact&) = default;
};
struct Clear {
  friend bool operator==(const Clear&, const Clear&) = default;
};
using CommandAction = std::variant<SwitchModel, Compact, Clear>;

struct CommandOutput {
  std::string text;
  bool state_changed = false;
  std::optional<CommandAction> action;

  friend bool operator==(const CommandOutput&, const CommandOutput&) = default;
};

// A command typed as "/name args". Shared, immutable, usable from any thread;
// never fails: problems are told in the output text.
class SlashCommand {
 public:
  virtual ~SlashCommand() = default;
  virtual std::string name() const = 0;  // without the "/"
  virtual std::string description() const = 0;
  virtual std::optional<std::string> usage() const { return std::nullopt; }
  // `args` is trimmed, empty when none. May block: a runtime worker runs it
  // on the blocking pool (ResolvedCommand::run).
  virtual CommandOutput execute(const std::string& args, const CommandContext& context) const = 0;
  // A command that waits on something outside (a host's handler) says so and
  // answers in execute_awaited instead, holding no thread while it waits.
  // The caller keeps the command alive until the await ends.
  virtual bool answers_by_await() const { return false; }
  virtual async::Awaitable<CommandOutput> execute_awaited(std::string args, CommandContext context) const {
    co_return execute(args, context);
  }
};

}  // namespace nyx::commands
