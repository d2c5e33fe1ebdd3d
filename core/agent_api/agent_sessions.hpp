#pragma once

#include <memory>
#include <optional>
#include <string>

#include "async/task.hpp"
#include "core/agent_api/agent_facade.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/agent_api/session_options.hpp"
#include "core/subagent/agent_definition.hpp"
#include "core/subagent/worker_agent_spec.hpp"

namespace nyx::agent_api {

// Opens a session of `agent` on `workspace`, registered under its id: the
// id is reserved first, so a second build of a live, reserved or replaced
// id fails at once, and a failed or abandoned build frees it. Throws
// CodeError.
async::Awaitable<std::shared_ptr<AgentSession>> create_session_async(std::shared_ptr<Agent> agent,
                                                                     std::string workspace,
                                                                     std::optional<SessionOptions> options);
// The same with the options shaped by a named agent definition, or by a
// worker agent's own settings.
async::Awaitable<std::shared_ptr<AgentSession>> session_for_agent_async(
    std::shared_ptr<Agent> agent, std::string workspace, subagent::AgentDefinition definition,
    std::optional<SessionOptions> options);
async::Awaitable<std::shared_ptr<AgentSession>> session_for_worker_async(
    std::shared_ptr<Agent> agent, std::string workspace, subagent::WorkerAgentSpec spec,
    std::optional<SessionOptions> options);

// Throws CodeError SessionClosed "<agent-closed>" once the Agent is closed.
void bail_if_agent_closed(const Agent& agent);
// Options without a session id get the next id of their host environment,
// else of the Agent's.
SessionOptions prepare_session_options(const Agent& agent, SessionOptions options);
const std::string& required_session_id(const SessionOptions& options);

}  // namespace nyx::agent_api
