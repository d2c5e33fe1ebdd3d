#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/records/artifact_store.hpp"
#include "core/records/loop_checkpoint.hpp"
#include "core/records/run_record.hpp"
#include "core/records/subagent_task_snapshot.hpp"
#include "core/records/workflow_checkpoint.hpp"
#include "core/store/session_data.hpp"
#include "core/store/session_snapshot.hpp"
#include "core/trace/trace_event.hpp"
#include "core/verification/report.hpp"

namespace nyx::store {

// Where sessions, their side records and the loop's per-run checkpoints are
// kept. One store may serve many sessions and be called from many tasks at
// once. Values go in and come out as copies; one value per record kind and
// key, a save replaces; finding nothing is no value, never an error. Session
// records and snapshots are keyed by session id, checkpoints by run or
// workflow id, so deleting a session leaves its checkpoints. Failures throw nyx::Error.
class SessionStore {
 public:
  template <class T>
  using Task = boost::asio::awaitable<T>;

  virtual ~SessionStore() = default;

  // Replaces the session record; the side records are kept.
  virtual Task<void> save(SessionData data) = 0;
  virtual Task<std::optional<SessionData>> load(std::string id) = 0;
  // The record and every side record of the session.
  virtual Task<void> delete_session(std::string id) = 0;
  // The ids that have a session record.
  virtual Task<std::vector<std::string>> list() = 0;
  virtual Task<bool> exists(std::string id) = 0;

  // Refuses a version other than 1 before anything is written; otherwise
  // replaces the record and all five side lists of the session.
  virtual Task<void> save_snapshot(SessionSnapshotV1 snapshot) = 0;
  // The record with the side lists as stored now (never stored: empty); no
  // value while the session has no record.
  virtual Task<std::optional<SessionSnapshotV1>> load_snapshot(std::string id) = 0;
  virtual std::uint8_t capabilities() const = 0;

  // Each side-record save replaces that one list of the session.
  virtual Task<void> save_artifacts(std::string session_id, tools::ArtifactStore artifacts) = 0;
  virtual Task<std::optional<tools::ArtifactStore>> load_artifacts(std::string session_id) = 0;
  virtual Task<void> save_trace_events(std::string session_id, std::vector<trace::TraceEvent> events) = 0;
  virtual Task<std::optional<std::vector<trace::TraceEvent>>> load_trace_events(std::string session_id) = 0;
  virtual Task<void> save_run_records(std::string session_id, std::vector<runs::RunRecord> records) = 0;
  virtual Task<std::optional<std::vector<runs::RunRecord>>> load_run_records(std::string session_id) = 0;
  virtual Task<void> save_verification_reports(std::string session_id,
                                               std::vector<verification::VerificationReport> reports) = 0;
  virtual Task<std::optional<std::vector<verification::VerificationReport>>> load_verification_reports(
      std::string session_id) = 0;
  virtual Task<void> save_subagent_tasks(std::string session_id,
                                         std::vector<subagent_task_tracker::SubagentTaskSnapshot> tasks) = 0;
  virtual Task<std::optional<std::vector<subagent_task_tracker::SubagentTaskSnapshot>>> load_subagent_tasks(
      std::string session_id) = 0;

  // Refuses a checkpoint whose run_id is not the key, before anything is
  // written.
  virtual Task<void> save_loop_checkpoint(std::string run_id, persistence::LoopCheckpoint checkpoint) = 0;
  // Checks a stored checkpoint's version, then its key, before returning it.
  virtual Task<std::optional<persistence::LoopCheckpoint>> load_loop_checkpoint(std::string run_id) = 0;
  virtual Task<void> delete_loop_checkpoint(std::string run_id) = 0;

  // As the loop checkpoints, keyed by workflow id.
  virtual Task<void> save_workflow_checkpoint(std::string workflow_id,
                                              orchestration::WorkflowCheckpoint checkpoint) = 0;
  virtual Task<std::optional<orchestration::WorkflowCheckpoint>> load_workflow_checkpoint(
      std::string workflow_id) = 0;
  virtual Task<void> delete_workflow_checkpoint(std::string workflow_id) = 0;

  // Whether the store can be used; by default it can.
  virtual Task<void> health_check();
  virtual std::string_view backend_name() const = 0;
};

// The checks both stores make on a loop checkpoint, with their messages.
// Saving: the checkpoint's run_id must be the key.
void ensure_checkpoint_key(std::string_view run_id, const persistence::LoopCheckpoint& checkpoint);
// Loading: a version above 1 is refused, then the key is checked.
void ensure_checkpoint_loadable(std::string_view run_id, const persistence::LoopCheckpoint& checkpoint);
// The version check alone, for a checkpoint read before its key is known.
void ensure_checkpoint_version(const persistence::LoopCheckpoint& checkpoint);
void ensure_checkpoint_version(const orchestration::WorkflowCheckpoint& checkpoint);
// The same two checks on a workflow checkpoint and its workflow id.
void ensure_checkpoint_key(std::string_view workflow_id, const orchestration::WorkflowCheckpoint& checkpoint);
void ensure_checkpoint_loadable(std::string_view workflow_id,
                                const orchestration::WorkflowCheckpoint& checkpoint);

}  // namespace nyx::store
