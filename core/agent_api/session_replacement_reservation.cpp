/*
 * Holds a live id while a new session is built to take it over. reserve swaps the Live slot for a
 * Replacing one under a fresh token, and finalize puts the new session in and hands back the old
 * one; a guard dropped before finalize restores the old session or frees the id. Each step runs
 * under the registry's mutex and goes by the token, so a slot that was erased or rewritten in
 * between is left alone.
 */
#include "core/agent_api/session_replacement_reservation.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/agent_api/session_close.hpp"
#include "core/error/code_error.hpp"

namespace nyx::agent_api {
namespace {

using error::CodeError;

// With the registry locked: the id's slot when it is the Replacing slot of
// `token`, else the end of the map.
auto replacement_own_slot(SessionRegistry& registry, const std::string& session_id, std::uint64_t token) {
  auto it = registry.sessions.find(session_id);
  if (it == registry.sessions.end()) return it;
  auto* replacing = std::get_if<ReplacingSlot>(&it->second);
  return replacing && replacing->token == token ? it : registry.sessions.end();
}

// Alive and open.
std::shared_ptr<SessionCloseHandle> replacement_open_handle(const std::weak_ptr<SessionCloseHandle>& weak) {
  // Locking first keeps the session alive while is_closed is asked; a closed session gives null,
  // just like one that is gone.
  auto handle = weak.lock();
  if (handle && handle->is_closed()) handle.reset();
  return handle;
}

}  // namespace

SessionReplacementReservation SessionReplacementReservation::reserve(
    std::shared_ptr<SessionRegistry> registry, std::shared_ptr<std::atomic<bool>> agent_closed,
    const std::shared_ptr<SessionCloseHandle>& session) {
  // Read before anything else, so session must not be null.
  std::string session_id = session->session_id();
  std::uint64_t token = 0;
  {
    std::lock_guard lock(registry->mu);
    if (agent_closed->load(std::memory_order_acquire)) throw_agent_closed();
    // Runs before the lookup because erasing would invalidate an iterator to a pruned slot. If
    // this session is already closed, its own Live slot goes here and the check below refuses it.
    registry->prune_dead_sessions();
    auto it = registry->sessions.find(session_id);
    auto* live = it == registry->sessions.end() ? nullptr : std::get_if<LiveSlot>(&it->second);
    // Identity, not the id: an older session of the same id is refused.
    if (!live || replacement_open_handle(live->session) != session) {
      throw CodeError::session_configuration(
          "session_id",
          fmt::format("session '{}' is not the registered live session or is already being replaced",
                      session_id));
    }
    token = registry->take_token();
    // Pruning removes dead Live slots and skips this kind, so the id stays held even if the old
    // session closes during the build.
    it->second = ReplacingSlot{token, session};
  }
  return SessionReplacementReservation(std::move(session_id), std::move(registry), std::move(agent_closed),
                                       session, token);
}

// Marks the source as finalized, so just one of the two guards restores or erases the slot.
SessionReplacementReservation::SessionReplacementReservation(SessionReplacementReservation&& other) noexcept
    : session_id_(std::move(other.session_id_)),
      registry_(std::move(other.registry_)),
      agent_closed_(std::move(other.agent_closed_)),
      previous_(std::move(other.previous_)),
      token_(other.token_),
      finalized_(std::exchange(other.finalized_, true)) {}

SessionReplacementReservation::~SessionReplacementReservation() {
  if (finalized_ || !registry_) return;
  std::shared_ptr<SessionCloseHandle> previous;  // released after the unlock
  std::lock_guard lock(registry_->mu);
  auto it = replacement_own_slot(*registry_, session_id_, token_);
  if (it == registry_->sessions.end()) return;
  previous = replacement_open_handle(previous_);
  if (previous && !agent_closed_->load(std::memory_order_acquire)) {
    // The slot is rewritten in place, so the id is never free between the failed replacement and
    // the old session's return.
    it->second = LiveSlot{previous};
  } else {
    registry_->sessions.erase(it);
  }
}

std::shared_ptr<SessionCloseHandle> SessionReplacementReservation::finalize(
    const std::shared_ptr<SessionCloseHandle>& close_handle) && {
  std::lock_guard lock(registry_->mu);
  // Set first because each throw below has already settled the slot, and the destructor must not
  // put the old session back.
  finalized_ = true;
  auto it = replacement_own_slot(*registry_, session_id_, token_);
  const bool own = it != registry_->sessions.end();
  // Checked before ownership, so a closed agent is reported as such even when the slot is gone
  // too.
  if (agent_closed_->load(std::memory_order_acquire)) {
    if (own) registry_->sessions.erase(it);
    throw_agent_closed();
  }
  if (!own) {
    throw CodeError::session(fmt::format("Session replacement reservation was lost for '{}'", session_id_));
  }
  auto previous = replacement_open_handle(previous_);
  if (!previous) {
    registry_->sessions.erase(it);
    throw CodeError::session_closed(session_id_);
  }
  // From here the registry no longer points to the old session. It is returned still open, since
  // closing it is awaited and the mutex must not be held across a wait.
  it->second = LiveSlot{close_handle};
  return previous;
}

}  // namespace nyx::agent_api
