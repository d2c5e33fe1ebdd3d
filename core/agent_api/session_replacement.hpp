#pragma once

#include <memory>

#include "async/task.hpp"
#include "core/agent_api/agent_facade.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/agent_api/session_options.hpp"
#include "core/agent_api/session_replacement_reservation.hpp"

namespace nyx::agent_api {

// Reserves the id of `session` for its replacement; `session` must be the
// id's registered live session. Throws as SessionReplacementReservation::reserve.
SessionReplacementReservation reserve_session_replacement(const Agent& agent, const AgentSession& session);

// Rebuilds the live `session` under its id with `options`: the session is
// saved into the store the new options name and resumed from it, the new
// session is registered in its place, and the old one is closed. The old session stays
// busy from the save until it is closed, so nothing it did could be left
// out of the new one; a failed replacement leaves it registered and open.
// Throws CodeError: SessionClosed for a closed Agent or session, SessionBusy
// while an operation runs on it, the reservation's, the save's and the
// resumption's errors, and finalize's.
async::Awaitable<std::shared_ptr<AgentSession>> replace_session_async(std::shared_ptr<Agent> agent,
                                                                      std::shared_ptr<AgentSession> session,
                                                                      SessionOptions options);

}  // namespace nyx::agent_api
