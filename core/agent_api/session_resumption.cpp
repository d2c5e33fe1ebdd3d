/*
 * Turns a stored snapshot back into a running session. The snapshot is loaded and validated first,
 * then its saved settings are merged into the caller's options, a session is built for the saved
 * workspace, and the saved history and side records are put into it. build_resumed_session does
 * this without touching the registry; resume_session_async wraps it in a reservation that is taken
 * before the store is read and finalized once the session is complete. A session that fails after
 * it was built is closed before the error reaches the caller.
 */
#include "core/agent_api/session_resumption.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/agent_api/agent_sessions.hpp"
#include "core/agent_api/persisted_runtime_options.hpp"
#include "core/agent_api/safe_canonicalize.hpp"
#include "core/agent_api/session_builder.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/session_config.hpp"
#include "core/agent_api/session_registry.hpp"
#include "core/error/code_error.hpp"
#include "core/persistence/artifact_restore_capacity.hpp"
#include "core/runs/in_memory_run_store.hpp"
#include "core/store/session_snapshot.hpp"
#include "core/store/session_store.hpp"
#include "core/subagent_task_tracker/in_memory_subagent_task_tracker.hpp"
#include "core/tools/tool_executor.hpp"

namespace nyx::agent_api {
namespace {

using error::CodeError;

// Every way of not getting a usable snapshot ends in a session error that names the id: a store
// that throws, an id with nothing stored, and a snapshot that fails validation.
async::Awaitable<store::SessionSnapshotV1> resume_load_snapshot(std::shared_ptr<store::SessionStore> store,
                                                                std::string session_id) {
  std::optional<store::SessionSnapshotV1> snapshot;
  std::optional<CodeError> failure;
  try {
    snapshot = co_await store->load_snapshot(session_id);
  } catch (const std::exception& e) {
    failure = CodeError::session(fmt::format("Failed to load session {}: {}", session_id, e.what()));
  }
  if (failure) throw *failure;
  if (!snapshot) throw CodeError::session(fmt::format("Session not found: {}", session_id));
  try {
    // Checked against the id that was asked for, before a session is built from the content.
    snapshot->validate_for_session(session_id);
  } catch (const std::exception& e) {
    throw CodeError::session(
        fmt::format("Refusing invalid snapshot returned for session {}: {}", session_id, e.what()));
  }
  co_return std::move(*snapshot);
}

// The new session is not reachable by anyone else yet; each lock is still
// taken on its own, in a fixed order.
async::Awaitable<void> resume_restore_state(std::shared_ptr<AgentSession> session,
                                            store::SessionSnapshotV1 snapshot) {
  const tools::ArtifactStore artifacts = snapshot.artifact_store();
  // Takes the whole session record, so it has to run before the next line moves the messages out
  // of that record.
  session->persistence_state->restore(snapshot.session);
  session->history->replace(std::move(snapshot.session.messages));
  const auto& target = session->tool_executor->registry()->artifact_store();
  // The artifacts are put in stored order into the store the session's tools already use. Its
  // capacity was raised beforehand in build_resumed_session, so that these puts do not push out
  // earlier ones.
  for (auto& artifact : artifacts.artifacts()) target.put(std::move(artifact));
  session->trace_sink.replace_events(std::move(snapshot.trace_events));
  co_await session->run_store->replace_records(std::move(snapshot.run_records));
  session->verification_reports->replace(std::move(snapshot.verification_reports));
  co_await session->task_tracker->replace_snapshots(std::move(snapshot.subagent_tasks));
}

}  // namespace

async::Awaitable<std::shared_ptr<AgentSession>> build_resumed_session(std::shared_ptr<Agent> agent,
                                                                      std::string session_id,
                                                                      SessionOptions options) {
  // A null result means that neither the options nor the agent led to a store, and there is
  // nothing to resume from.
  auto store = co_await resolve_session_store(options, *agent);
  if (!store) {
    throw CodeError::session_configuration("session_store",
                                           "resume_session requires a configured session store");
  }
  store::SessionSnapshotV1 snapshot = co_await resume_load_snapshot(store, session_id);

  // Pins the store that was just read, so the session goes on saving to the place its snapshot
  // came from.
  options = std::move(options).with_session_store(store);
  // Saved values fill in what the caller left unset. This comes before prepare_session_options,
  // which therefore sees the merged options.
  options = persistence::apply_persisted_runtime_options(std::move(options), snapshot.session);
  // Limits too small for the snapshot are raised before the build: with a limit of 256 and 300
  // stored artifacts, the session gets room for at least 300.
  persistence::ensure_artifact_restore_capacity(options.artifact_store_limits, snapshot);
  options = prepare_session_options(*agent, std::move(options));

  // The saved session's workspace, not the one the host works in now.
  const auto workspace = safe_canonicalize(snapshot.session.config.workspace);
  auto resolved = co_await ResolvedSessionConfig::resolve(std::move(options), agent, workspace);
  auto session = co_await build_agent_session(std::move(resolved), agent, workspace);

  // A coroutine cannot co_await inside a catch handler, so the error is kept here and the session
  // is closed after the handler has ended.
  std::optional<CodeError> refused;
  try {
    // The second check uses the id the built session really has, before any saved state goes into
    // it.
    snapshot.validate_for_session(session->session_id);
  } catch (const std::exception& e) {
    refused = CodeError::session(fmt::format("Refusing to restore invalid snapshot into session {}: {}",
                                             session->session_id, e.what()));
  }
  if (refused) {
    co_await session->close_handle->close();
    throw *refused;
  }
  co_await resume_restore_state(session, std::move(snapshot));
  co_return session;
}

async::Awaitable<std::shared_ptr<AgentSession>> resume_session_async(std::shared_ptr<Agent> agent,
                                                                     std::string session_id,
                                                                     std::optional<SessionOptions> options) {
  bail_if_agent_closed(*agent);
  // Held across the whole build, so a second resume of the id is refused meanwhile. If the build
  // throws, the reservation goes out of scope with the coroutine and the id is free again.
  auto reservation = SessionReservation::reserve(agent->session_registry(), agent->closed_flag(), session_id);
  auto session = co_await build_resumed_session(agent, std::move(session_id),
                                                options ? std::move(*options) : SessionOptions{});

  // Registration can still fail, for example when the agent was closed during the build. The
  // finished session is then closed instead of being left running without a slot.
  co_await finalize_or_close(session->close_handle,
                             [&] { std::move(reservation).finalize(session->close_handle); });
  co_return session;
}

}  // namespace nyx::agent_api
