#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/slash_command.hpp"

namespace nyx::commands {

// A registered command as hosts list it.
struct CommandInfo {
  std::string name;
  std::string description;
  std::optional<std::string> usage;
  friend bool operator==(const CommandInfo&, const CommandInfo&) = default;
};

// The command a prompt names, found but not yet run.
struct ResolvedCommand {
  std::string name;
  std::string args;                             // trimmed, empty when none
  std::shared_ptr<const SlashCommand> command;  // null for a name nobody registered

  // The command's output, or the unknown-command text.
  CommandOutput execute(const CommandContext& context) const;
  // The same from a runtime worker: a command that answers by await is
  // awaited there, any other runs on the blocking pool.
  static async::Awaitable<CommandOutput> run(ResolvedCommand resolved, CommandContext context);
};

// The slash commands of one session, by name. No lock of its own: the
// session serialises look-ups and registrations, and runs a command only
// after its look-up has let go of the session's lock.
class CommandRegistry {
 public:
  // With the eight built-ins: help, compact, cost, model, clear, history,
  // tools, mcp.
  CommandRegistry();

  // Whether the prompt, without leading white space, starts with "/".
  static bool is_command(std::string_view input);
  // Replaces any command under the same name, built-ins included.
  void register_command(std::shared_ptr<const SlashCommand> command);
  // Nothing for a prompt that is not a command; the unknown-command text for
  // a name nobody registered.
  std::optional<CommandOutput> dispatch(std::string_view input, const CommandContext& context) const;
  // The look-up half of dispatch, so a caller can run the command after
  // letting go of whatever lock guards the registry.
  std::optional<ResolvedCommand> resolve(std::string_view input) const;
  // Sorted by name.
  std::vector<CommandInfo> list_full() const;

 private:
  std::map<std::string, std::shared_ptr<const SlashCommand>> commands_;
};

}  // namespace nyx::commands
