#include "core/agent_api/session_replacement.hpp"

#include <optional>
#include <string>
#include <utility>

#include "core/agent_api/agent_sessions.hpp"
#include "core/agent_api/run_admission.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/session_config.hpp"
#include "core/agent_api/session_persistence.hpp"
#include "core/agent_api/session_resumption.hpp"
#include "core/error/code_error.hpp"

namespace nyx::agent_api {

SessionReplacementReservation reserve_session_replacement(const Agent& agent, const AgentSession& session) {
  return SessionReplacementReservation::reserve(agent.session_registry(), agent.closed_flag(),
                                                session.close_handle);
}

async::Awaitable<std::shared_ptr<AgentSession>> replace_session_async(std::shared_ptr<Agent> agent,
                                                                      std::shared_ptr<AgentSession> session,
                                                                      SessionOptions options) {
  bail_if_agent_closed(*agent);
  if (session->is_closed()) throw error::CodeError::session_closed(session->session_id);
  std::string session_id = session->session_id;
  // Every failure below drops the reservation, which puts the old session
  // back as live while it is open.
  auto reservation = reserve_session_replacement(*agent, *session);
  // Held until the old session is closed: a run admitted after the save
  // would be answered and then missing from the new session.
  auto lease = RunAdmission::try_acquire(session->run_admission, session_id);
  // Saved into the store the new session is resumed from, which need not be
  // the old session's own: any other would hand the new one older state.
  auto target = co_await resolve_session_store(options, *agent);
  auto persistence = persistence_context(*session);
  persistence.session_store = target;
  co_await persistence.save();
  if (target) options = std::move(options).with_session_store(std::move(target));
  auto replacement = co_await build_resumed_session(agent, session_id, std::move(options));

  std::shared_ptr<SessionCloseHandle> previous;
  co_await finalize_or_close(replacement->close_handle,
                             [&] { previous = std::move(reservation).finalize(replacement->close_handle); });
  co_await previous->close();
  co_return replacement;
}

}  // namespace nyx::agent_api
