#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"

#include "core/commands/slash_command.hpp"

namespace nyx::agent_api {

struct AgentSession;

namespace session_commands {

// Adds or replaces the command under its name; throws CodeError
// SessionClosed once the session is closed.
void register_command(AgentSession& session, std::shared_ptr<const commands::SlashCommand> command);

// Nothing for a prompt that is not a command, else the command's output or
// the unknown-command text. The registry is locked only to find the command:
// a command may itself register or list commands of its session. From a
// runtime worker, which no command blocks (ResolvedCommand::run).
async::Awaitable<std::optional<commands::CommandOutput>> dispatch(std::shared_ptr<const AgentSession> session,
                                                                  std::string input,
                                                                  commands::CommandContext context);

}  // namespace session_commands
}  // namespace nyx::agent_api
