/*
 * Stores sessions, their side records, artifacts and checkpoints as files below one directory. A
 * session document has one of two forms: a record, whose side lists and artifacts live in files of
 * their own, or a snapshot, which holds all of them. Saves of session parts therefore read the
 * session document first to learn where the part belongs, and do so under the writer lock. Writes
 * go to the v1 layout; reads try v1 and then the legacy layout, where a document counts only if
 * the id inside it is the one asked for. File system work that isn't a document read or write
 * mostly runs on blocking threads.
 */
#include "core/store/file_session_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <set>

#include "async/mutex.hpp"
#include "async/runtime.hpp"
#include "base/debug/quote.hpp"
#include "base/error.hpp"
#include "base/fs/directories.hpp"
#include "base/fs/os_error.hpp"
#include "base/fs/stale_temp_files.hpp"
#include "base/fs/unique_fd.hpp"
#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"
#include "base/log.hpp"
#include "core/store/legacy_layout.hpp"
#include "core/store/store_key_name.hpp"
#include "core/store/stored_session_file.hpp"

namespace nyx::store {

// Shared between the store object and its running coroutines, each of which holds a shared_ptr to
// it.
struct FileStoreState {
  std::filesystem::path dir;
  FileSessionStore::Options options;
  // Taken by every save. It covers the stores that share this state; a second create on the same
  // directory makes a lock of its own.
  async::Mutex write_lock;
};

namespace {

using State = std::shared_ptr<FileStoreState>;
template <class T>
using Task = boost::asio::awaitable<T>;

constexpr std::string_view kLogTarget = "nyx_code_core::store::file_store";

// The directories of layout v1 that hold documents written by this store.
constexpr const char* kDocumentKinds[] = {"sessions",
                                          "runs",
                                          "traces",
                                          "verification",
                                          "subagent_tasks",
                                          "loop_checkpoints",
                                          "workflow_checkpoints"};

void log_debug(const std::string& message) {
  if (log::enabled(log::Level::Debug)) log::emit(log::Level::Debug, kLogTarget, message, {});
}

// The key reaches the file system only through key_file_stem, so callers may pass any id. Kind
// "runs" gives dir/v1/runs/<stem>.json.
std::filesystem::path encoded(const FileStoreState& s, std::string_view kind, std::string_view key) {
  return s.dir / "v1" / kind / (key_file_stem(key) + ".json");
}

// A directory and not a document, hence no ".json" and no entry in kDocumentKinds.
std::filesystem::path artifacts_of(const FileStoreState& s, std::string_view session_id) {
  return s.dir / "v1" / "artifacts" / key_file_stem(session_id);
}

// One side list of a session: where it lives on its own and in a snapshot.
template <class T>
struct SideList {
  // Used as the directory name under v1 and as the kind for the legacy path, so changing it loses
  // sight of stored files.
  std::string_view kind;
  std::string_view read_label;
  std::string_view removal_label;
  std::string_view write_label;  // "{}" is the session id
  // "{}" is the path here. Like write_label it is formatted at run time, so the compiler doesn't
  // check its placeholders.
  std::string_view parse_failure;
  // Picks the list inside a snapshot: with kTraces, `snapshot.*side.member` is
  // snapshot.trace_events.
  std::vector<T> SessionSnapshotV1::*member;
};

// The kind strings of these four tables also stand in kDocumentKinds and delete_session; a new
// side list has to be added in both, or its temporaries and files stay behind.
const SideList<trace::TraceEvent> kTraces{"traces",
                                          "trace events",
                                          "trace file",
                                          "trace events for session {}",
                                          "Failed to parse trace events from {}",
                                          &SessionSnapshotV1::trace_events};
const SideList<verification::VerificationReport> kReports{"verification",
                                                          "verification reports",
                                                          "verification report file",
                                                          "verification reports for session {}",
                                                          "Failed to parse verification reports from {}",
                                                          &SessionSnapshotV1::verification_reports};
const SideList<runs::RunRecord> kRuns{"runs",
                                      "run records",
                                      "run record file",
                                      "run records for session {}",
                                      "Failed to parse run records from {}",
                                      &SessionSnapshotV1::run_records};
const SideList<subagent_task_tracker::SubagentTaskSnapshot> kSubagentTasks{
    "subagent_tasks",
    "subagent tasks",
    "subagent task file",
    "subagent tasks for session {}",
    "Failed to parse subagent tasks from {}",
    &SessionSnapshotV1::subagent_tasks};

// The session document of an id, v1 first, then the legacy one; refused when
// it holds another session (two ids can share a legacy name). The id is
// compared as the document can hold it and given back exactly as asked for.
Task<std::optional<StoredSessionFile>> read_session_file(State s, std::string session_id) {
  std::filesystem::path path = encoded(*s, "sessions", session_id);
  if (!path_exists(path)) {
    // An empty kind stands for the session document itself, which the legacy layout keeps directly
    // in the store directory.
    auto legacy = legacy_path(s->dir, "", session_id);
    // No document is an ordinary answer, not an error. An id that has no legacy name ends here as
    // well.
    if (!legacy || !path_exists(*legacy)) co_return std::nullopt;
    path = std::move(*legacy);
  }
  auto file = co_await read_session_file_at(path, s->options.max_document_bytes);
  // The check applies to v1 documents too, not just to legacy ones.
  if (file.id() != key_as_stored(session_id)) {
    throw Error(fmt::format("session file key collision: requested id {}, but {} contains id {}",
                            debug::quote(session_id), path.string(), debug::quote(file.id())));
  }
  // Saves build the path from the id in the data, so putting back the requested id makes a rewrite
  // land under the name that later reads of this id look for.
  file.id() = std::move(session_id);
  co_return file;
}

// False when there is no legacy document or it holds another id. One that can't be read throws, so
// callers never take a damaged file for a foreign one.
Task<bool> legacy_session_belongs_to(State s, std::string session_id) {
  const auto path = legacy_path(s->dir, "", session_id);
  if (!path || !path_exists(*path)) co_return false;
  const auto file = co_await read_session_file_at(*path, s->options.max_document_bytes);
  co_return file.id() == key_as_stored(session_id);
}

// Where a side record of a record-form session is read from: its v1
// document, or the legacy one only while the legacy session is this one.
Task<std::optional<std::filesystem::path>> readable_component_path(State s, std::filesystem::path v1,
                                                                   std::string_view kind,
                                                                   std::string session_id) {
  // A v1 document is taken without looking at the session, since its name comes from this id
  // through key_file_stem.
  if (path_exists(v1)) co_return v1;
  auto legacy = legacy_path(s->dir, kind, session_id);
  if (!legacy || !path_exists(*legacy)) co_return std::nullopt;
  // Asked last because it reads and parses the whole legacy session; the cheap existence tests
  // come first.
  if (!co_await legacy_session_belongs_to(s, session_id)) co_return std::nullopt;
  co_return legacy;
}

// The writes below run under the store's writer lock, which the caller holds.
Task<void> write_snapshot_locked(State s, const SessionSnapshotV1& snapshot) {
  // The target is the v1 path even if the snapshot was read from the legacy layout. The legacy
  // file stays, but from then on v1 is found first.
  const auto path = encoded(*s, "sessions", snapshot.session.id);
  co_await write_document(path, document_text(snapshot),
                          fmt::format("session snapshot {}", snapshot.session.id),
                          s->options.max_document_bytes);
  log_debug(fmt::format("Saved session snapshot {} to {}", snapshot.session.id, path.string()));
}

// Stores one side list where the session's form wants it. `side` is taken by value, so the
// coroutine owns its copy of the table across suspensions.
template <class T>
Task<void> save_side_list(State s, std::string session_id, SideList<T> side, std::vector<T> items) {
  // Held across the read and the write, so two saves of one snapshot-form
  // session cannot each rewrite it without the other's list.
  auto guard = co_await s->write_lock.lock();
  auto file = co_await read_session_file(s, session_id);
  // In snapshot form the whole document is rewritten with just this list replaced.
  if (file && file->is_snapshot()) {
    file->snapshot().*side.member = std::move(items);
    co_await write_snapshot_locked(s, file->snapshot());
    co_return;
  }
  // Reached for a record-form session and also when there is no session yet: side lists can be
  // saved before the session itself.
  co_await write_document(encoded(*s, side.kind, session_id), document_text(items),
                          fmt::format(fmt::runtime(side.write_label), session_id),
                          s->options.max_document_bytes);
}

// Returns nullopt when a record-form or unknown session has no document of this kind. A
// snapshot-form session gives a list in every case, which may be empty.
template <class T>
Task<std::optional<std::vector<T>>> load_side_list(State s, std::string session_id, SideList<T> side) {
  auto file = co_await read_session_file(s, session_id);
  // The snapshot is the only source once the session has that form; a side file left from an
  // earlier record form is not looked at.
  if (file && file->is_snapshot()) co_return file->snapshot().*side.member;
  const auto path =
      co_await readable_component_path(s, encoded(*s, side.kind, session_id), side.kind, session_id);
  if (!path) co_return std::nullopt;
  const std::string bytes =
      co_await read_json_document(*path, std::string(side.read_label), s->options.max_document_bytes);
  try {
    co_return json::from_text<std::vector<T>>(bytes, json::kRecordParse);
  } catch (const std::exception& e) {
    // Names the file and keeps the parser's error as the cause, so a log shows both where and why.
    throw Error(fmt::format(fmt::runtime(side.parse_failure), path->string()), e);
  }
}

template <class Checkpoint>
Task<void> save_checkpoint(State s, std::string_view kind, std::string key, Checkpoint checkpoint,
                           std::string label) {
  // Checked before the lock is taken, so a checkpoint that belongs to another key is refused
  // without waiting and without touching the stored one.
  ensure_checkpoint_key(key, checkpoint);
  auto guard = co_await s->write_lock.lock();
  co_await write_document(encoded(*s, kind, key), document_text(checkpoint), std::move(label),
                          s->options.max_document_bytes);
}

// The checkpoint document of a key, v1 first, then the legacy one.
std::optional<std::filesystem::path> checkpoint_path(const FileStoreState& s, std::string_view kind,
                                                     std::string_view key) {
  // Finds a path and nothing more. Whether a document found under a shared legacy name is this
  // key's is settled by read_checkpoint_of.
  auto v1 = encoded(s, kind, key);
  if (path_exists(v1)) return v1;
  auto legacy = legacy_path(s.dir, kind, key);
  if (legacy && path_exists(*legacy)) return legacy;
  return std::nullopt;
}

// The unnamed pointer is only a tag: overloads can't differ by return type alone, so the caller
// passes a null pointer of the checkpoint type it wants. The state comes by reference, and the
// awaiting caller keeps it alive.
Task<persistence::LoopCheckpoint> read_checkpoint_at(const FileStoreState& s, std::filesystem::path path,
                                                     persistence::LoopCheckpoint*) {
  co_return co_await read_loop_checkpoint_at(std::move(path), s.options.max_document_bytes);
}
Task<orchestration::WorkflowCheckpoint> read_checkpoint_at(const FileStoreState& s,
                                                           std::filesystem::path path,
                                                           orchestration::WorkflowCheckpoint*) {
  co_return co_await read_workflow_checkpoint_at(std::move(path), s.options.max_document_bytes);
}

// Returns a reference so that read_checkpoint_of can also write the key. A further checkpoint type
// needs an overload here and one of read_checkpoint_at.
std::string& key_of(persistence::LoopCheckpoint& c) { return c.run_id; }
std::string& key_of(orchestration::WorkflowCheckpoint& c) { return c.workflow_id; }

// The checkpoint document at `path`, refused unless it is `key`'s. A key the
// document holds only in its stored form is given back as asked for.
template <class Checkpoint>
Task<Checkpoint> read_checkpoint_of(State s, std::filesystem::path path, std::string key) {
  auto checkpoint = co_await read_checkpoint_at(*s, std::move(path), static_cast<Checkpoint*>(nullptr));
  // Has to come before the check: a key altered by storing would otherwise be compared with the
  // requested one and refused. A key that differs in any other way is left as it is for the check
  // to catch.
  if (key_of(checkpoint) == key_as_stored(key)) key_of(checkpoint) = key;
  ensure_checkpoint_key(key, checkpoint);
  co_return checkpoint;
}

template <class Checkpoint>
Task<std::optional<Checkpoint>> load_checkpoint(State s, std::string_view kind, std::string key) {
  // Absent in both layouts gives nullopt, while a document with another key throws.
  auto path = checkpoint_path(*s, kind, key);
  if (!path) co_return std::nullopt;
  co_return co_await read_checkpoint_of<Checkpoint>(s, std::move(*path), std::move(key));
}

template <class Checkpoint>
Task<void> delete_checkpoint(State s, std::string_view kind, std::string key, std::string label) {
  // The v1 document goes first and without being read, as its name is derived from this key.
  co_await remove_file_if_exists(encoded(*s, kind, key), label);
  const auto legacy = legacy_path(s->dir, kind, key);
  if (!legacy || !path_exists(*legacy)) co_return;
  // Two keys can share a legacy name: only this key's checkpoint goes.
  co_await read_checkpoint_of<Checkpoint>(s, *legacy, std::move(key));
  // Reached only if the read above didn't throw. When the legacy document belongs to another key
  // the error goes to the caller and that file stays, with the v1 document already removed.
  co_await remove_file_if_exists(*legacy, "legacy " + label);
}

}  // namespace

SessionStore::Task<std::shared_ptr<FileSessionStore>> FileSessionStore::create(std::filesystem::path dir,
                                                                               Options options) {
  // Capturing by reference works because the coroutine stays suspended until the blocking work
  // ends; dir is moved from only after that.
  co_await async::spawn_blocking([&] {
    try {
      fs::create_dir_all(dir, kStoreDirMode);
    } catch (const Error& e) {
      // Wraps the failure so that the message names the directory; the system's error stays as the
      // cause.
      throw Error(fmt::format("Failed to create session directory: {}", dir.string()), e);
    }
    // Each temporary left by a writer that died mid-write can be as large as a document.
    for (const char* kind : kDocumentKinds) fs::remove_stale_temp_files(dir / "v1" / kind);
  });
  auto state = std::make_shared<FileStoreState>();
  state->dir = std::move(dir);
  state->options = options;
  co_return std::make_shared<FileSessionStore>(std::move(state));
}

// Gives the v1 path whether or not a file is there; legacy locations are not considered.
std::filesystem::path FileSessionStore::encoded_path(std::string_view kind, std::string_view key) const {
  return encoded(*state_, kind, key);
}

std::filesystem::path FileSessionStore::artifact_dir(std::string_view session_id) const {
  return artifacts_of(*state_, session_id);
}

const std::filesystem::path& FileSessionStore::dir() const { return state_->dir; }

// Replaces the session's own data and leaves the side records alone, in whichever form the session
// is stored.
SessionStore::Task<void> FileSessionStore::save(SessionData data) {
  // The local copy keeps the state alive across suspensions, even if the store object is destroyed
  // meanwhile. The other methods that copy state_ do it for this reason.
  auto s = state_;
  // Taken before the read, because the form found decides what is written. A snapshot written
  // between the two would be replaced by a bare record.
  auto guard = co_await s->write_lock.lock();
  auto file = co_await read_session_file(s, data.id);
  if (file && file->is_snapshot()) {
    // Only the session part changes; the artifacts and lists just read go back into the document
    // with it.
    file->snapshot().session = std::move(data);
    co_await write_snapshot_locked(s, file->snapshot());
    co_return;
  }
  // A record found only in the legacy layout stays there; v1 is read from now on.
  const auto path = encoded(*s, "sessions", data.id);
  co_await write_document(path, document_text(data), fmt::format("session {}", data.id),
                          s->options.max_document_bytes);
  log_debug(fmt::format("Saved session {} to {}", data.id, path.string()));
}

// Gives the session data alone. Side records held in a snapshot are dropped here and have loads of
// their own.
SessionStore::Task<std::optional<SessionData>> FileSessionStore::load(std::string id) {
  auto s = state_;
  auto file = co_await read_session_file(s, id);
  if (!file) co_return std::nullopt;
  SessionData data = file->is_snapshot() ? std::move(file->snapshot().session) : std::move(file->record());
  log_debug(fmt::format("Loaded session {} from {}", id, encoded(*s, "sessions", id).string()));
  co_return data;
}

SessionStore::Task<void> FileSessionStore::save_snapshot(SessionSnapshotV1 snapshot) {
  auto s = state_;
  // Refuses an unsupported version before waiting for the lock, so nothing on disk changes in that
  // case.
  snapshot.ensure_supported_version();
  auto guard = co_await s->write_lock.lock();
  // Unlike the other session saves this one reads nothing first: a snapshot replaces the document
  // whatever its form, and turns a record-form session into snapshot form.
  co_await write_snapshot_locked(s, snapshot);
}

// Returns a stored snapshot as it is, or puts one together from the files of a record-form
// session. Nothing is written, so the session keeps its form on disk.
SessionStore::Task<std::optional<SessionSnapshotV1>> FileSessionStore::load_snapshot(std::string id) {
  auto s = state_;
  auto file = co_await read_session_file(s, id);
  if (!file) co_return std::nullopt;
  if (file->is_snapshot()) co_return std::move(file->snapshot());
  // Record form: the side records from their own documents, each load
  // reading the session document again as it would on its own.
  FileSessionStore self(s);
  auto artifacts = co_await self.load_artifacts(id);
  auto traces = co_await self.load_trace_events(id);
  auto runs = co_await self.load_run_records(id);
  auto reports = co_await self.load_verification_reports(id);
  auto tasks = co_await self.load_subagent_tasks(id);
  SessionSnapshotV1 snapshot;
  snapshot.session = std::move(file->record());
  // A snapshot has no way to say "absent": missing artifacts and missing lists become empty ones
  // here, though the single loads tell the two apart.
  snapshot.artifacts = artifacts ? artifacts->ordered_artifacts() : std::vector<tools::ToolArtifact>{};
  snapshot.trace_events = std::move(traces).value_or(std::vector<trace::TraceEvent>{});
  snapshot.run_records = std::move(runs).value_or(std::vector<runs::RunRecord>{});
  snapshot.verification_reports =
      std::move(reports).value_or(std::vector<verification::VerificationReport>{});
  snapshot.subagent_tasks =
      std::move(tasks).value_or(std::vector<subagent_task_tracker::SubagentTaskSnapshot>{});
  co_return snapshot;
}

// Removes a session in both layouts. Files that don't exist are passed over, so a session with
// only some side records, or none, is no special case. Checkpoints stay, since they are filed
// under run and workflow ids.
SessionStore::Task<void> FileSessionStore::delete_session(std::string id) {
  auto s = state_;
  // Decided before anything goes: the legacy documents are removed only when
  // the legacy session is this one.
  const bool legacy_owned = co_await legacy_session_belongs_to(s, id);
  co_await remove_file_if_exists(encoded(*s, "sessions", id), "session file");
  co_await remove_dir_if_exists(artifacts_of(*s, id), "artifact directory");
  co_await remove_file_if_exists(encoded(*s, "traces", id), "trace file");
  co_await remove_file_if_exists(encoded(*s, "verification", id), "verification report file");
  co_await remove_file_if_exists(encoded(*s, "runs", id), "run record file");
  co_await remove_file_if_exists(encoded(*s, "subagent_tasks", id), "subagent task file");
  if (legacy_owned) {
    // The dereferences from here on rely on legacy_owned: it is true only if legacy_path gave this
    // id a name.
    co_await remove_file_if_exists(*legacy_path(s->dir, "", id), "legacy session file");
    co_await remove_dir_if_exists(*legacy_path(s->dir, "artifacts", id), "legacy artifact directory");
    co_await remove_file_if_exists(*legacy_path(s->dir, "traces", id), "legacy trace file");
    co_await remove_file_if_exists(*legacy_path(s->dir, "verification", id),
                                   "legacy verification report file");
    co_await remove_file_if_exists(*legacy_path(s->dir, "runs", id), "legacy run record file");
    co_await remove_file_if_exists(*legacy_path(s->dir, "subagent_tasks", id), "legacy subagent task file");
  }
  log_debug(fmt::format("Deleted session {}", id));
}

// Gathers ids from three sources: v1 file names, v1 documents whose name is only a digest, and
// legacy documents. The set joins them, so a session present in both layouts is listed once.
SessionStore::Task<std::vector<std::string>> FileSessionStore::list() {
  auto s = state_;
  std::set<std::string> ids;
  std::vector<std::filesystem::path> digest_documents;
  std::vector<std::filesystem::path> legacy_documents;
  co_await async::spawn_blocking([&] {
    // The first failure, on opening, names the directory. A failed increment turns the iterator
    // into the end iterator, so the loop stops and the error is thrown after it.
    const auto read_dir = [](const std::filesystem::path& dir, auto&& each) {
      std::error_code ec;
      std::filesystem::directory_iterator it(dir, ec);
      if (ec)
        throw Error(fmt::format("Failed to read session directory: {}", dir.string()), Error(ec.message()));
      for (; it != std::filesystem::directory_iterator(); it.increment(ec)) each(it->path());
      if (ec) throw Error(ec.message());
    };
    const auto sessions = s->dir / "v1" / "sessions";
    // A store without v1 sessions is normal and is skipped, whereas a store directory that can't
    // be read makes the listing fail.
    if (path_exists(sessions)) {
      // Names only, but for ids too long for a name: only their document holds them.
      read_dir(sessions, [&](const std::filesystem::path& p) {
        if (p.extension() != ".json") return;
        const std::string stem = p.stem().string();
        // A name that decodes to its key saves opening the document. A stem that is neither a key
        // nor a digest is ignored.
        if (auto key = key_from_file_stem(stem)) {
          ids.insert(std::move(*key));
        } else if (is_digest_file_stem(stem)) {
          digest_documents.push_back(p);
        }
      });
    }
    // Doesn't descend: legacy sessions lie directly in the store directory, and side records in
    // subdirectories aren't seen.
    read_dir(s->dir, [&](const std::filesystem::path& p) {
      if (p.extension() == ".json") legacy_documents.push_back(p);
    });
  });
  // One unreadable document costs a warning and its own entry, not the whole listing.
  const auto skip = [](std::string_view message, const std::filesystem::path& path, const std::exception& e) {
    if (log::enabled(log::Level::Warn)) {
      log::emit(log::Level::Warn, kLogTarget, message,
                {{"path", path.string()}, {"error", std::string(e.what())}});
    }
  };
  // The documents are read out here because the lambda above is a plain function on a blocking
  // thread and can't co_await.
  for (const auto& path : digest_documents) {
    try {
      auto id = (co_await read_session_file_at(path, s->options.max_document_bytes)).id();
      // An id that is not UTF-8 is held altered, so it no longer names this file.
      if (key_file_stem(id) == path.stem().string()) ids.insert(std::move(id));
    } catch (const std::exception& e) {
      skip("Skipping unreadable session while listing", path, e);
    }
  }
  for (const auto& path : legacy_documents) {
    try {
      auto id = (co_await read_session_file_at(path, s->options.max_document_bytes)).id();
      // An id without a legacy name ("", ".") cannot be reached through one.
      if (legacy_path(s->dir, "", id)) ids.insert(std::move(id));
    } catch (const std::exception& e) {
      skip("Skipping unreadable legacy session while listing", path, e);
    }
  }
  // The set is ordered, so the ids come out sorted by bytes whatever order the directory gave.
  co_return std::vector<std::string>(ids.begin(), ids.end());
}

// A v1 document counts by its name and isn't opened, so true doesn't promise that a load succeeds.
// The legacy document has to be read, as its name may be shared with another id.
SessionStore::Task<bool> FileSessionStore::exists(std::string id) {
  auto s = state_;
  if (path_exists(encoded(*s, "sessions", id))) co_return true;
  co_return co_await legacy_session_belongs_to(s, id);
}

SessionStore::Task<void> FileSessionStore::save_artifacts(std::string session_id,
                                                          tools::ArtifactStore artifacts) {
  auto s = state_;
  auto guard = co_await s->write_lock.lock();
  // The form is looked up under the lock, as for side lists, so that this rewrite and a concurrent
  // save can't drop each other's changes.
  auto file = co_await read_session_file(s, session_id);
  if (file && file->is_snapshot()) {
    // The snapshot holds artifacts as an ordered list, and load_artifacts builds the store from it
    // again.
    file->snapshot().artifacts = artifacts.ordered_artifacts();
    co_await write_snapshot_locked(s, file->snapshot());
    co_return;
  }
  // Record form, or no session document yet: the artifacts get a directory of their own.
  const auto dir = artifacts_of(*s, session_id);
  co_await async::spawn_blocking([&] {
    try {
      // Private like the documents; the artifact store writes inside.
      fs::create_dir_all(dir, kStoreDirMode);
      artifacts.save_to_dir(dir);
    } catch (const std::exception& e) {
      throw Error(fmt::format("Failed to save artifacts for session {} to {}", session_id, dir.string()), e);
    }
  });
}

// Gives nullopt only when a session that isn't in snapshot form has no artifact directory it may
// use; a snapshot without artifacts yields a store made from an empty list.
SessionStore::Task<std::optional<tools::ArtifactStore>> FileSessionStore::load_artifacts(
    std::string session_id) {
  auto s = state_;
  auto file = co_await read_session_file(s, session_id);
  if (file && file->is_snapshot()) co_return artifact_store_from(file->snapshot().artifacts);
  std::filesystem::path dir = artifacts_of(*s, session_id);
  if (!path_exists(dir)) {
    auto legacy = legacy_path(s->dir, "artifacts", session_id);
    // The same rule as readable_component_path, tested in the same order: the document is read
    // only once a legacy directory is known to exist.
    if (!legacy || !path_exists(*legacy) || !co_await legacy_session_belongs_to(s, session_id)) {
      co_return std::nullopt;
    }
    dir = std::move(*legacy);
  }
  // The lambda uses dir and session_id from the coroutine's frame, which stays in place while it
  // is suspended here.
  co_return co_await async::spawn_blocking([&] {
    try {
      return tools::ArtifactStore::load_from_dir(dir);
    } catch (const std::exception& e) {
      throw Error(fmt::format("Failed to load artifacts for session {} from {}", session_id, dir.string()),
                  e);
    }
  });
}

// The side-list methods from here on differ only in the table they pass; where a list is kept is
// decided in save_side_list and load_side_list.
SessionStore::Task<void> FileSessionStore::save_trace_events(std::string session_id,
                                                             std::vector<trace::TraceEvent> events) {
  co_await save_side_list(state_, std::move(session_id), kTraces, std::move(events));
}
// An empty optional means that no trace document was found, which differs from a stored empty
// list.
SessionStore::Task<std::optional<std::vector<trace::TraceEvent>>> FileSessionStore::load_trace_events(
    std::string session_id) {
  co_return co_await load_side_list(state_, std::move(session_id), kTraces);
}
SessionStore::Task<void> FileSessionStore::save_run_records(std::string session_id,
                                                            std::vector<runs::RunRecord> records) {
  co_await save_side_list(state_, std::move(session_id), kRuns, std::move(records));
}
SessionStore::Task<std::optional<std::vector<runs::RunRecord>>> FileSessionStore::load_run_records(
    std::string session_id) {
  co_return co_await load_side_list(state_, std::move(session_id), kRuns);
}
SessionStore::Task<void> FileSessionStore::save_verification_reports(
    std::string session_id, std::vector<verification::VerificationReport> reports) {
  co_await save_side_list(state_, std::move(session_id), kReports, std::move(reports));
}
// Follows the same path as the trace events, with the files under the kind "verification".
SessionStore::Task<std::optional<std::vector<verification::VerificationReport>>>
FileSessionStore::load_verification_reports(std::string session_id) {
  co_return co_await load_side_list(state_, std::move(session_id), kReports);
}
SessionStore::Task<void> FileSessionStore::save_subagent_tasks(
    std::string session_id, std::vector<subagent_task_tracker::SubagentTaskSnapshot> tasks) {
  co_await save_side_list(state_, std::move(session_id), kSubagentTasks, std::move(tasks));
}
// The element type of the result follows from the table, so passing the wrong one doesn't compile.
SessionStore::Task<std::optional<std::vector<subagent_task_tracker::SubagentTaskSnapshot>>>
FileSessionStore::load_subagent_tasks(std::string session_id) {
  co_return co_await load_side_list(state_, std::move(session_id), kSubagentTasks);
}

SessionStore::Task<void> FileSessionStore::save_loop_checkpoint(std::string run_id,
                                                                persistence::LoopCheckpoint checkpoint) {
  // Built first, because the id is moved away in the call below.
  auto label = fmt::format("loop checkpoint for run {}", run_id);
  co_await save_checkpoint(state_, "loop_checkpoints", std::move(run_id), std::move(checkpoint),
                           std::move(label));
}
SessionStore::Task<std::optional<persistence::LoopCheckpoint>> FileSessionStore::load_loop_checkpoint(
    std::string run_id) {
  // The checkpoint type is spelled out since no argument lets the compiler deduce it; it also
  // selects the reader for the document.
  co_return co_await load_checkpoint<persistence::LoopCheckpoint>(state_, "loop_checkpoints",
                                                                  std::move(run_id));
}
SessionStore::Task<void> FileSessionStore::delete_loop_checkpoint(std::string run_id) {
  // The type is needed for a delete as well: a legacy document is parsed to see whose it is before
  // it goes.
  co_await delete_checkpoint<persistence::LoopCheckpoint>(state_, "loop_checkpoints", std::move(run_id),
                                                          "loop checkpoint");
}
SessionStore::Task<void> FileSessionStore::save_workflow_checkpoint(
    std::string workflow_id, orchestration::WorkflowCheckpoint checkpoint) {
  // Has to precede the call for the same reason as the run's label: workflow_id is empty or
  // unspecified once moved from.
  auto label = fmt::format("workflow checkpoint for {}", workflow_id);
  co_await save_checkpoint(state_, "workflow_checkpoints", std::move(workflow_id), std::move(checkpoint),
                           std::move(label));
}
SessionStore::Task<std::optional<orchestration::WorkflowCheckpoint>>
FileSessionStore::load_workflow_checkpoint(std::string workflow_id) {
  // The kind string must match the one used by the save and the delete, as it selects the
  // directory.
  co_return co_await load_checkpoint<orchestration::WorkflowCheckpoint>(state_, "workflow_checkpoints",
                                                                        std::move(workflow_id));
}
SessionStore::Task<void> FileSessionStore::delete_workflow_checkpoint(std::string workflow_id) {
  co_await delete_checkpoint<orchestration::WorkflowCheckpoint>(
      state_, "workflow_checkpoints", std::move(workflow_id), "workflow checkpoint");
}

// Proves that the directory takes writes by creating a small file, writing two bytes and removing
// it; permission bits alone wouldn't show a full or read-only file system.
SessionStore::Task<void> FileSessionStore::health_check() {
  auto s = state_;
  co_await async::spawn_blocking([&] {
    // The name has no ".json" extension, since a leading dot starts none, so list passes over a
    // probe that is left behind.
    const auto probe = s->dir / ".health_check";
    // O_NOFOLLOW makes the open fail if a symbolic link stands under this name, instead of
    // truncating what it points to.
    fs::UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The write is attempted only if the open succeeded, and fewer than two bytes count as
    // failure.
    const bool written = fd && ::write(fd.get(), "ok", 2) == 2;
    // Saved before the reset, because closing the descriptor may change errno.
    const int err = errno;
    fd.reset();
    if (!written) {
      throw Error(fmt::format("Store directory not writable: {}", s->dir.string()),
                  Error(fs::os_error_text(err)));
    }
    ::unlink(probe.c_str());
  });
}

}  // namespace nyx::store
