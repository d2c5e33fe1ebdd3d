#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/store/json_document.hpp"
#include "core/store/session_store.hpp"

namespace nyx::store {

struct FileStoreState;

// Sessions, side records and checkpoints as JSON documents in one directory
// (layout v1, one document per record named by its encoded key), still
// reading and deleting the older flat layout. A session document holds a
// whole snapshot, or a bare record whose side lists have documents of their
// own. Documents are private to the user (0600 in 0700 directories) and
// replaced atomically, so a reader or a crash sees the old or the new one.
// Every write, and every read-modify-write of a session document, holds the
// store's writer lock; two stores or processes on one directory are not kept
// apart.
class FileSessionStore final : public SessionStore {
 public:
  struct Options {
    // Documents above this size are neither written nor read.
    std::uint64_t max_document_bytes = kMaxJsonDocumentBytes;
  };

  // Creates `dir` with its missing parents. Throws nyx::Error "Failed to
  // create session directory: {dir}".
  static Task<std::shared_ptr<FileSessionStore>> create(std::filesystem::path dir, Options options);
  static Task<std::shared_ptr<FileSessionStore>> create(std::filesystem::path dir) {
    return create(std::move(dir), Options{});
  }

  // dir/v1/{kind}/id_{key}.json and dir/v1/artifacts/id_{key}; pure.
  std::filesystem::path encoded_path(std::string_view kind, std::string_view key) const;
  std::filesystem::path artifact_dir(std::string_view session_id) const;
  const std::filesystem::path& dir() const;

  Task<void> save(SessionData data) override;
  Task<std::optional<SessionData>> load(std::string id) override;
  Task<void> delete_session(std::string id) override;
  Task<std::vector<std::string>> list() override;  // ascending
  Task<bool> exists(std::string id) override;
  Task<void> save_snapshot(SessionSnapshotV1 snapshot) override;
  Task<std::optional<SessionSnapshotV1>> load_snapshot(std::string id) override;
  std::uint8_t capabilities() const override { return 1; }

  Task<void> save_artifacts(std::string session_id, tools::ArtifactStore artifacts) override;
  Task<std::optional<tools::ArtifactStore>> load_artifacts(std::string session_id) override;
  Task<void> save_trace_events(std::string session_id, std::vector<trace::TraceEvent> events) override;
  Task<std::optional<std::vector<trace::TraceEvent>>> load_trace_events(std::string session_id) override;
  Task<void> save_run_records(std::string session_id, std::vector<runs::RunRecord> records) override;
  Task<std::optional<std::vector<runs::RunRecord>>> load_run_records(std::string session_id) override;
  Task<void> save_verification_reports(std::string session_id,
                                       std::vector<verification::VerificationReport> reports) override;
  Task<std::optional<std::vector<verification::VerificationReport>>> load_verification_reports(
      std::string session_id) override;
  Task<void> save_subagent_tasks(std::string session_id,
                                 std::vector<subagent_task_tracker::SubagentTaskSnapshot> tasks) override;
  Task<std::optional<std::vector<subagent_task_tracker::SubagentTaskSnapshot>>> load_subagent_tasks(
      std::string session_id) override;

  Task<void> save_loop_checkpoint(std::string run_id, persistence::LoopCheckpoint checkpoint) override;
  Task<std::optional<persistence::LoopCheckpoint>> load_loop_checkpoint(std::string run_id) override;
  Task<void> delete_loop_checkpoint(std::string run_id) override;
  Task<void> save_workflow_checkpoint(std::string workflow_id,
                                      orchestration::WorkflowCheckpoint checkpoint) override;
  Task<std::optional<orchestration::WorkflowCheckpoint>> load_workflow_checkpoint(
      std::string workflow_id) override;
  Task<void> delete_workflow_checkpoint(std::string workflow_id) override;

  // Writes and removes a probe file; throws "Store directory not writable: {dir}".
  Task<void> health_check() override;
  std::string_view backend_name() const override { return "file"; }

  explicit FileSessionStore(std::shared_ptr<FileStoreState> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<FileStoreState> state_;
};

}  // namespace nyx::store
