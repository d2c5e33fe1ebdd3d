#pragma once

#include <memory>

#include "core/store/session_store.hpp"

namespace nyx::store {

struct MemoryStoreMaps;

// Sessions, side records and loop and workflow checkpoints kept in process memory for the
// life of the store; nothing survives the process and nothing is evicted.
// A session id gets an entry with its first save of any kind; an entry that
// holds only side records has no session record and is not listed.
class MemorySessionStore final : public SessionStore {
 public:
  MemorySessionStore();

  Task<void> save(SessionData data) override;
  Task<std::optional<SessionData>> load(std::string id) override;
  Task<void> delete_session(std::string id) override;
  Task<std::vector<std::string>> list() override;  // no defined order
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

  std::string_view backend_name() const override { return "memory"; }

 private:
  std::shared_ptr<MemoryStoreMaps> maps_;
};

}  // namespace nyx::store
