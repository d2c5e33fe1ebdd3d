#pragma once

#include "core/persistence/session_persistence.hpp"

namespace nyx::agent_api {

struct AgentSession;

// The persistence context over the session's own state: its history,
// reports, runs, traces, artifacts and store.
persistence::SessionPersistenceContext persistence_context(const AgentSession& session);

}  // namespace nyx::agent_api
