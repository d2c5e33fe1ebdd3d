#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/agent_api/session_registry.hpp"

namespace nyx::agent_api {

class SessionCloseHandle;

// Holds a live id for the replacement of its session: while it exists the
// id's slot is Replacing, which refuses every other reservation of the id.
// Dropping it unfinalized (a failed or abandoned replacement) puts the old
// session back as Live when it is still alive and open and the Agent open.
class SessionReplacementReservation {
 public:
  // Throws CodeError SessionClosed "<agent-closed>" when the Agent is closed,
  // SessionConfiguration "session_id" unless the id's slot is the Live slot
  // of this very open session, and Session when the counter is spent.
  static SessionReplacementReservation reserve(std::shared_ptr<SessionRegistry> registry,
                                               std::shared_ptr<std::atomic<bool>> agent_closed,
                                               const std::shared_ptr<SessionCloseHandle>& session);

  SessionReplacementReservation(SessionReplacementReservation&& other) noexcept;
  SessionReplacementReservation& operator=(SessionReplacementReservation&&) = delete;
  SessionReplacementReservation(const SessionReplacementReservation&) = delete;
  ~SessionReplacementReservation();

  // Registers `close_handle` as the id's live session and gives back the old
  // session's handle, for the caller to close. Throws CodeError SessionClosed
  // "<agent-closed>" when the Agent closed meanwhile and SessionClosed with
  // the id when the old session is gone or closed (the slot is removed in
  // both), and Session when the slot was taken away, e.g. by a close of the
  // id through the Agent (the registry is left as that close left it).
  std::shared_ptr<SessionCloseHandle> finalize(const std::shared_ptr<SessionCloseHandle>& close_handle) &&;

  const std::string& session_id() const { return session_id_; }
  std::uint64_t token() const { return token_; }

 private:
  SessionReplacementReservation(std::string session_id, std::shared_ptr<SessionRegistry> registry,
                                std::shared_ptr<std::atomic<bool>> agent_closed,
                                std::weak_ptr<SessionCloseHandle> previous, std::uint64_t token)
      : session_id_(std::move(session_id)),
        registry_(std::move(registry)),
        agent_closed_(std::move(agent_closed)),
        previous_(std::move(previous)),
        token_(token) {}

  std::string session_id_;
  std::shared_ptr<SessionRegistry> registry_;
  std::shared_ptr<std::atomic<bool>> agent_closed_;
  std::weak_ptr<SessionCloseHandle> previous_;
  std::uint64_t token_ = 0;
  bool finalized_ = false;
};

}  // namespace nyx::agent_api
