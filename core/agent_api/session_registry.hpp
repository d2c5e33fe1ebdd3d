#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace nyx::agent_api {

class SessionCloseHandle;

// An id whose session is being built (created or resumed).
struct ReservedSlot {
  std::uint64_t token = 0;
};
// A registered session. The registry never keeps a session alive.
struct LiveSlot {
  std::weak_ptr<SessionCloseHandle> session;
};
// A live id held for the replacement of its session.
struct ReplacingSlot {
  std::uint64_t token = 0;
  std::weak_ptr<SessionCloseHandle> current;
};
using RegistrySlot = std::variant<ReservedSlot, LiveSlot, ReplacingSlot>;

// An Agent's table of session ids: at most one live or in-construction
// session per id. Every member is used under `mu`, held only for a few map
// operations and never across a wait.
struct SessionRegistry {
  std::mutex mu;
  std::map<std::string, RegistrySlot> sessions;
  std::uint64_t next_token = 0;
  std::size_t size_after_prune = 0;

  // Removes the id's slot only when it is the Reserved slot of `token`.
  void remove_reservation(const std::string& session_id, std::uint64_t token);
  // Removes Live slots whose session is gone or closed.
  void prune_dead_sessions();
  // Before reserving `session_id`: frees that id when its session is dead,
  // and prunes the whole table once it has doubled since the last prune, so
  // reserving stays logarithmic while dead slots stay bounded.
  void prune_for_reservation(const std::string& session_id);
  // Takes the next token; throws CodeError Session when the counter is spent.
  std::uint64_t take_token();
};

// Throws CodeError SessionClosed "<agent-closed>": the Agent is closed, so
// no session may be added to it.
[[noreturn]] void throw_agent_closed();

// Holds a reserved id while its session is built; dropping it unfinalized
// (an early return, or the build abandoned at a wait) frees the id.
class SessionReservation {
 public:
  // Throws CodeError SessionClosed "<agent-closed>" when the Agent is closed,
  // SessionConfiguration "session_id" when the id has any slot, and Session
  // when the reservation counter is spent.
  static SessionReservation reserve(std::shared_ptr<SessionRegistry> registry,
                                    std::shared_ptr<std::atomic<bool>> agent_closed, std::string session_id);

  SessionReservation(SessionReservation&& other) noexcept;
  SessionReservation& operator=(SessionReservation&&) = delete;
  SessionReservation(const SessionReservation&) = delete;
  ~SessionReservation();

  // Turns the Reserved slot into a Live one for `close_handle`. Throws
  // CodeError SessionClosed "<agent-closed>" (the reservation is removed)
  // when the Agent closed meanwhile, and Session when the slot was lost.
  void finalize(const std::shared_ptr<SessionCloseHandle>& close_handle) &&;

  const std::string& session_id() const { return session_id_; }
  std::uint64_t token() const { return token_; }

 private:
  SessionReservation(std::string session_id, std::shared_ptr<SessionRegistry> registry,
                     std::shared_ptr<std::atomic<bool>> agent_closed, std::uint64_t token)
      : session_id_(std::move(session_id)),
        registry_(std::move(registry)),
        agent_closed_(std::move(agent_closed)),
        token_(token) {}

  std::string session_id_;
  std::shared_ptr<SessionRegistry> registry_;
  std::shared_ptr<std::atomic<bool>> agent_closed_;
  std::uint64_t token_ = 0;
  bool finalized_ = false;
};

}  // namespace nyx::agent_api
