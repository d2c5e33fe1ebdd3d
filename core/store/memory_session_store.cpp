/*
 * Keeps sessions with their side records, loop checkpoints and workflow checkpoints in three hash
 * maps inside one shared block. Operations are coroutines that hold a shared_ptr to the block,
 * wait for the lock of the map they need and copy or move whole values in or out, so callers get
 * no references into the maps. The side lists go through two templates, which a pointer to member
 * directs to the right vector of an entry. Session saves and snapshots work on those same entries.
 * Checkpoints are compared with their key before they are stored and checked again after they are
 * loaded.
 */
#include "core/store/memory_session_store.hpp"

#include <unordered_map>
#include <utility>

#include "async/rwlock.hpp"

namespace nyx::store {
namespace {

// Everything kept for one session id.
struct MemorySessionEntry {
  std::optional<SessionData> session;  // absent while only side records were saved
  std::vector<tools::ToolArtifact> artifacts;
  std::vector<trace::TraceEvent> trace_events;
  std::vector<runs::RunRecord> run_records;
  std::vector<verification::VerificationReport> verification_reports;
  std::vector<subagent_task_tracker::SubagentTaskSnapshot> subagent_tasks;
};

}  // namespace

// One lock per map: sessions and checkpoints never wait for each other, and
// no operation holds two locks.
struct MemoryStoreMaps {
  // Guards the map and everything inside its entries, side lists included, so a save for one
  // session also waits for readers of another.
  async::RwLock sessions_lock;
  std::unordered_map<std::string, MemorySessionEntry> sessions;
  async::RwLock checkpoints_lock;
  std::unordered_map<std::string, persistence::LoopCheckpoint> loop_checkpoints;
  async::RwLock workflow_checkpoints_lock;
  std::unordered_map<std::string, orchestration::WorkflowCheckpoint> workflow_checkpoints;
};

namespace {

using Maps = std::shared_ptr<MemoryStoreMaps>;
// Pointer to one of the vector members of the entry. T is deduced both from it and from the items
// passed, so a list can't be given records of another type.
template <class T>
using List = std::vector<T> MemorySessionEntry::*;

// Replaces one side list of the session (inserting an entry without record);
// the list was copied by the caller, so the lock covers only the update.
template <class T>
boost::asio::awaitable<void> replace_list(Maps maps, std::string session_id, List<T> list,
                                          std::vector<T> items) {
  // maps is a by-value parameter and lives in the coroutine frame, which keeps the maps alive
  // during the wait even if the store is destroyed meanwhile.
  auto guard = co_await maps->sessions_lock.write();
  maps->sessions[session_id].*list = std::move(items);
}

// A copy of one side list, also of an entry without record.
template <class T>
boost::asio::awaitable<std::optional<std::vector<T>>> copy_list(Maps maps, std::string session_id,
                                                                List<T> list) {
  auto guard = co_await maps->sessions_lock.read();
  const auto it = maps->sessions.find(session_id);
  // nullopt means that the id has no entry at all. If only run records were saved for "s1", asking
  // for its trace events gives an empty vector instead.
  if (it == maps->sessions.end()) co_return std::nullopt;
  // The list is copied into the result before guard is destroyed, so a writer can't change it
  // halfway through.
  co_return it->second.*list;
}

}  // namespace

MemorySessionStore::MemorySessionStore() : maps_(std::make_shared<MemoryStoreMaps>()) {}

SessionStore::Task<void> MemorySessionStore::save(SessionData data) {
  // Copied into the coroutine frame because the store may be gone after the first suspension. It
  // is declared before guard, so the lock is released before this reference to the maps is
  // dropped. The same holds in the methods below.
  auto maps = maps_;
  auto guard = co_await maps->sessions_lock.write();
  // std::move is only a cast here: data is moved from inside the assignment, after data.id has
  // selected the entry. Side lists already in the entry stay as they are.
  maps->sessions[data.id].session = std::move(data);
}

SessionStore::Task<std::optional<SessionData>> MemorySessionStore::load(std::string id) {
  auto maps = maps_;
  auto guard = co_await maps->sessions_lock.read();
  const auto it = maps->sessions.find(id);
  if (it == maps->sessions.end()) co_return std::nullopt;
  // Empty for an entry that holds only side records, so the caller sees such an id as not stored.
  co_return it->second.session;
}

SessionStore::Task<void> MemorySessionStore::delete_session(std::string id) {
  auto maps = maps_;
  auto guard = co_await maps->sessions_lock.write();
  // The side lists go with the record, while checkpoints live in other maps and stay. An unknown
  // id erases nothing.
  maps->sessions.erase(id);
}

SessionStore::Task<std::vector<std::string>> MemorySessionStore::list() {
  auto maps = maps_;
  auto guard = co_await maps->sessions_lock.read();
  std::vector<std::string> ids;
  for (const auto& [id, entry] : maps->sessions) {
    if (entry.session) ids.push_back(id);
  }
  co_return ids;
}

SessionStore::Task<bool> MemorySessionStore::exists(std::string id) {
  auto maps = maps_;
  auto guard = co_await maps->sessions_lock.read();
  const auto it = maps->sessions.find(id);
  // Tests for the record and not just for the entry, so that the answer agrees with load and list.
  co_return it != maps->sessions.end() && it->second.session.has_value();
}

SessionStore::Task<void> MemorySessionStore::save_snapshot(SessionSnapshotV1 snapshot) {
  auto maps = maps_;
  // A version that is refused ends the save here, before the map is touched, so an entry stored
  // earlier stays whole.
  snapshot.ensure_supported_version();
  // Filled by position, so this order must follow the members of MemorySessionEntry. It is built
  // before the lock is taken, which keeps the time under the lock short.
  MemorySessionEntry entry{std::move(snapshot.session),
                           std::move(snapshot.artifacts),
                           std::move(snapshot.trace_events),
                           std::move(snapshot.run_records),
                           std::move(snapshot.verification_reports),
                           std::move(snapshot.subagent_tasks)};
  auto guard = co_await maps->sessions_lock.write();
  // A copy, because a reference to the id would point into the very object that the next line
  // moves from. session has a value here, since it was just built from the snapshot.
  const std::string id = entry.session->id;
  // Replaces the whole entry: lists that are empty in the snapshot also clear the stored ones,
  // whereas save leaves them alone.
  maps->sessions.insert_or_assign(id, std::move(entry));
}

SessionStore::Task<std::optional<SessionSnapshotV1>> MemorySessionStore::load_snapshot(std::string id) {
  auto maps = maps_;
  auto guard = co_await maps->sessions_lock.read();
  const auto it = maps->sessions.find(id);
  if (it == maps->sessions.end() || !it->second.session) co_return std::nullopt;
  const auto& e = it->second;
  // All parts are copied under one read lock and so belong to the same moment. Loading the lists
  // one by one could mix the states of different saves.
  SessionSnapshotV1 s;
  s.session = *e.session;
  s.artifacts = e.artifacts;
  s.trace_events = e.trace_events;
  s.run_records = e.run_records;
  s.verification_reports = e.verification_reports;
  s.subagent_tasks = e.subagent_tasks;
  co_return s;
}

SessionStore::Task<void> MemorySessionStore::save_artifacts(std::string session_id,
                                                            tools::ArtifactStore artifacts) {
  // Taken before the lock, so the lock covers only the update.
  auto items = artifacts.ordered_artifacts();
  co_await replace_list(maps_, std::move(session_id), &MemorySessionEntry::artifacts, std::move(items));
}

SessionStore::Task<std::optional<tools::ArtifactStore>> MemorySessionStore::load_artifacts(
    std::string session_id) {
  auto list = co_await copy_list(maps_, std::move(session_id), &MemorySessionEntry::artifacts);
  if (!list) co_return std::nullopt;
  // The entry keeps only the list, so the returned store is built anew from the copy, after
  // copy_list has released the lock.
  co_return artifact_store_from(*list);
}

SessionStore::Task<void> MemorySessionStore::save_trace_events(std::string session_id,
                                                               std::vector<trace::TraceEvent> events) {
  // Replaces the stored list and does not append: saving {a} and then {b} leaves {b}. Callers pass
  // the full list each time.
  co_await replace_list(maps_, std::move(session_id), &MemorySessionEntry::trace_events, std::move(events));
}

SessionStore::Task<std::optional<std::vector<trace::TraceEvent>>> MemorySessionStore::load_trace_events(
    std::string session_id) {
  co_return co_await copy_list(maps_, std::move(session_id), &MemorySessionEntry::trace_events);
}

SessionStore::Task<void> MemorySessionStore::save_run_records(std::string session_id,
                                                              std::vector<runs::RunRecord> records) {
  co_await replace_list(maps_, std::move(session_id), &MemorySessionEntry::run_records, std::move(records));
}

SessionStore::Task<std::optional<std::vector<runs::RunRecord>>> MemorySessionStore::load_run_records(
    std::string session_id) {
  co_return co_await copy_list(maps_, std::move(session_id), &MemorySessionEntry::run_records);
}

SessionStore::Task<void> MemorySessionStore::save_verification_reports(
    std::string session_id, std::vector<verification::VerificationReport> reports) {
  co_await replace_list(maps_, std::move(session_id), &MemorySessionEntry::verification_reports,
                        std::move(reports));
}

SessionStore::Task<std::optional<std::vector<verification::VerificationReport>>>
MemorySessionStore::load_verification_reports(std::string session_id) {
  co_return co_await copy_list(maps_, std::move(session_id), &MemorySessionEntry::verification_reports);
}

SessionStore::Task<void> MemorySessionStore::save_subagent_tasks(
    std::string session_id, std::vector<subagent_task_tracker::SubagentTaskSnapshot> tasks) {
  co_await replace_list(maps_, std::move(session_id), &MemorySessionEntry::subagent_tasks, std::move(tasks));
}

SessionStore::Task<std::optional<std::vector<subagent_task_tracker::SubagentTaskSnapshot>>>
MemorySessionStore::load_subagent_tasks(std::string session_id) {
  co_return co_await copy_list(maps_, std::move(session_id), &MemorySessionEntry::subagent_tasks);
}

SessionStore::Task<void> MemorySessionStore::save_loop_checkpoint(std::string run_id,
                                                                  persistence::LoopCheckpoint checkpoint) {
  auto maps = maps_;
  // Runs before the insert, so a checkpoint that belongs to another run leaves the map unchanged,
  // and before run_id is moved from below.
  ensure_checkpoint_key(run_id, checkpoint);
  auto guard = co_await maps->checkpoints_lock.write();
  maps->loop_checkpoints.insert_or_assign(std::move(run_id), std::move(checkpoint));
}

SessionStore::Task<std::optional<persistence::LoopCheckpoint>> MemorySessionStore::load_loop_checkpoint(
    std::string run_id) {
  auto maps = maps_;
  // Declared outside the inner block so that the copy outlives the read lock, and the check below
  // runs without holding up writers.
  std::optional<persistence::LoopCheckpoint> copy;
  {
    auto guard = co_await maps->checkpoints_lock.read();
    const auto it = maps->loop_checkpoints.find(run_id);
    if (it == maps->loop_checkpoints.end()) co_return std::nullopt;
    copy = it->second;
  }
  // The version is judged here and not in the save: a checkpoint of version 2 is stored, then
  // refused on loading while 1 is the highest supported. copy has a value, as a missing key has
  // already returned.
  ensure_checkpoint_loadable(run_id, *copy);
  co_return copy;
}

SessionStore::Task<void> MemorySessionStore::delete_loop_checkpoint(std::string run_id) {
  auto maps = maps_;
  auto guard = co_await maps->checkpoints_lock.write();
  maps->loop_checkpoints.erase(run_id);
}

SessionStore::Task<void> MemorySessionStore::save_workflow_checkpoint(
    std::string workflow_id, orchestration::WorkflowCheckpoint checkpoint) {
  auto maps = maps_;
  // Same order as for loop checkpoints: compare the key, take the lock, then move the key and the
  // checkpoint in.
  ensure_checkpoint_key(workflow_id, checkpoint);
  auto guard = co_await maps->workflow_checkpoints_lock.write();
  maps->workflow_checkpoints.insert_or_assign(std::move(workflow_id), std::move(checkpoint));
}

SessionStore::Task<std::optional<orchestration::WorkflowCheckpoint>>
MemorySessionStore::load_workflow_checkpoint(std::string workflow_id) {
  auto maps = maps_;
  // Filled under the read lock and checked after it is released, as in load_loop_checkpoint.
  std::optional<orchestration::WorkflowCheckpoint> copy;
  {
    auto guard = co_await maps->workflow_checkpoints_lock.read();
    const auto it = maps->workflow_checkpoints.find(workflow_id);
    if (it == maps->workflow_checkpoints.end()) co_return std::nullopt;
    copy = it->second;
  }
  ensure_checkpoint_loadable(workflow_id, *copy);
  co_return copy;
}

SessionStore::Task<void> MemorySessionStore::delete_workflow_checkpoint(std::string workflow_id) {
  auto maps = maps_;
  auto guard = co_await maps->workflow_checkpoints_lock.write();
  // Touches this map only, so a loop checkpoint stored under the same string remains.
  maps->workflow_checkpoints.erase(workflow_id);
}

}  // namespace nyx::store
