/*
 * Passes command registration on to the session, and runs a typed prompt as a command by resolving
 * it first and awaiting the resolved command after that.
 */
#include "core/agent_api/session_commands.hpp"

#include <utility>

#include "core/agent_api/agent_session.hpp"

namespace nyx::agent_api::session_commands {

void register_command(AgentSession& session, std::shared_ptr<const commands::SlashCommand> command) {
  session.register_command(std::move(command));
}

// The parameters are taken by value, so the coroutine frame keeps the session alive while the
// command runs.
async::Awaitable<std::optional<commands::CommandOutput>> dispatch(std::shared_ptr<const AgentSession> session,
                                                                  std::string input,
                                                                  commands::CommandContext context) {
  auto resolved = session->resolve_command(input);
  if (!resolved) co_return std::nullopt;
  co_return co_await commands::ResolvedCommand::run(std::move(*resolved), std::move(context));
}

}  // namespace nyx::agent_api::session_commands
