#pragma once

#include <memory>
#include <optional>
#include <string>

#include "async/task.hpp"
#include "core/agent_api/agent_facade.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/agent_api/session_options.hpp"

namespace nyx::agent_api {

// Brings back the session stored under `session_id` as a new live session,
// registered under that id by the same rules as a new one: a live or
// reserved id is refused before the store is read, and a failed build frees
// the id. Throws CodeError.
async::Awaitable<std::shared_ptr<AgentSession>> resume_session_async(std::shared_ptr<Agent> agent,
                                                                     std::string session_id,
                                                                     std::optional<SessionOptions> options);

// Builds the stored session in the stored workspace, with the options the
// caller left unset taken from the stored record, and puts its history and
// side records back. Neither reserves nor registers the id. Throws CodeError.
async::Awaitable<std::shared_ptr<AgentSession>> build_resumed_session(std::shared_ptr<Agent> agent,
                                                                      std::string session_id,
                                                                      SessionOptions options);

}  // namespace nyx::agent_api
