/*
 * Keeps the table that decides who holds a session id, and the guard that carries an id through a
 * build. A build calls reserve, which writes a Reserved slot under a fresh token, and later
 * finalize, which turns that slot into a Live one; a guard dropped before that erases it. Both
 * ways out compare the token first, so a guard changes only the slot it wrote.
 */
#include "core/agent_api/session_registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "core/agent_api/session_close.hpp"
#include "core/error/code_error.hpp"

namespace nyx::agent_api {
namespace {
bool is_dead(const LiveSlot& slot) {
  auto handle = slot.session.lock();
  return !handle || handle->is_closed();
}
}  // namespace

void throw_agent_closed() { throw error::CodeError::session_closed("<agent-closed>"); }

void SessionRegistry::remove_reservation(const std::string& session_id, std::uint64_t token) {
  auto it = sessions.find(session_id);
  if (it == sessions.end()) return;
  if (auto* reserved = std::get_if<ReservedSlot>(&it->second); reserved && reserved->token == token) {
    sessions.erase(it);
  }
}

void SessionRegistry::prune_dead_sessions() {
  std::erase_if(sessions, [](const auto& entry) {
    auto* live = std::get_if<LiveSlot>(&entry.second);
    return live && is_dead(*live);
  });
  // The baseline for the next full prune: with 100 slots left here, prune_for_reservation sweeps
  // again at 200.
  size_after_prune = sessions.size();
}

void SessionRegistry::prune_for_reservation(const std::string& session_id) {
  constexpr std::size_t kSmallTable = 32;
  // The floor of 32 spares small tables: starting from 0, the first full prune comes at 64 slots.
  // It covers session_id as well, hence the early return.
  if (sessions.size() >= 2 * std::max(size_after_prune, kSmallTable)) {
    prune_dead_sessions();
    return;
  }
  auto it = sessions.find(session_id);
  if (it == sessions.end()) return;
  if (auto* live = std::get_if<LiveSlot>(&it->second); live && is_dead(*live)) sessions.erase(it);
}

std::uint64_t SessionRegistry::take_token() {
  // Throws rather than wrap to 0, because a repeated token could let an old guard match a newer
  // slot.
  if (next_token == std::numeric_limits<std::uint64_t>::max()) {
    throw error::CodeError::session("Session build reservation counter exhausted");
  }
  return next_token++;
}

SessionReservation SessionReservation::reserve(std::shared_ptr<SessionRegistry> registry,
                                               std::shared_ptr<std::atomic<bool>> agent_closed,
                                               std::string session_id) {
  std::uint64_t token = 0;
  {
    std::lock_guard lock(registry->mu);
    if (agent_closed->load(std::memory_order_acquire)) throw_agent_closed();
    // Has to run before the lookup below, or the slot of a closed session would still refuse its
    // id.
    registry->prune_for_reservation(session_id);
    if (registry->sessions.contains(session_id)) {
      throw error::CodeError::session_configuration(
          "session_id", fmt::format("session '{}' is already live or being built", session_id));
    }
    token = registry->take_token();
    registry->sessions.emplace(session_id, ReservedSlot{token});
  }
  return SessionReservation(std::move(session_id), std::move(registry), std::move(agent_closed), token);
}

// The moved-from guard is marked finalized, so its destructor leaves the slot to the new owner.
SessionReservation::SessionReservation(SessionReservation&& other) noexcept
    : session_id_(std::move(other.session_id_)),
      registry_(std::move(other.registry_)),
      agent_closed_(std::move(other.agent_closed_)),
      token_(other.token_),
      finalized_(std::exchange(other.finalized_, true)) {}

SessionReservation::~SessionReservation() {
  if (finalized_ || !registry_) return;
  std::lock_guard lock(registry_->mu);
  registry_->remove_reservation(session_id_, token_);
}

void SessionReservation::finalize(const std::shared_ptr<SessionCloseHandle>& close_handle) && {
  std::lock_guard lock(registry_->mu);
  // Set before anything can throw: from here on this method settles the slot, and the destructor
  // does nothing.
  finalized_ = true;
  if (agent_closed_->load(std::memory_order_acquire)) {
    registry_->remove_reservation(session_id_, token_);
    throw_agent_closed();
  }
  auto it = registry_->sessions.find(session_id_);
  auto* reserved = it == registry_->sessions.end() ? nullptr : std::get_if<ReservedSlot>(&it->second);
  if (!reserved || reserved->token != token_) {
    throw error::CodeError::session(fmt::format("Session build reservation was lost for '{}'", session_id_));
  }
  it->second = LiveSlot{close_handle};
}

}  // namespace nyx::agent_api
