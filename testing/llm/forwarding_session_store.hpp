#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/memory_session_store.hpp"
#include "core/store/session_store.hpp"

namespace nyx::testing {

// A session store that passes every call to a memory store. Tests derive from
// it and override only the calls they hold, fail or count.
class ForwardingSessionStore : public store::SessionStore {
 public:
  Task<void> save(store::SessionData data) override { return inner_->save(std::move(data)); }
  Task<std::optional<store::SessionData>> load(std::string id) override {
    return inner_->load(std::move(id));
  }
  Task<void> delete_session(std::string id) override { return inner_->delete_session(std::move(id)); }
  Task<std::vector<std::string>> list() override { return inner_->list(); }
  Task<bool> exists(std::string id) override { return inner_->exists(std::move(id)); }
  Task<void> save_snapshot(store::SessionSnapshotV1 snapshot) override {
    return inner_->save_snapshot(std::move(snapshot));
  }
  Task<std::optional<store::SessionSnapshotV1>> load_snapshot(std::string id) override {
    return inner_->load_snapshot(std::move(id));
  }
  std::uint8_t capabilities() const override { return inner_->capabilities(); }
  Task<void> save_artifacts(std::string id, tools::ArtifactStore a) override {
    return inner_->save_artifacts(std::move(id), std::move(a));
  }
  Task<std::optional<tools::ArtifactStore>> load_artifacts(std::string id) override {
    return inner_->load_artifacts(std::move(id));
  }
  Task<void> save_trace_events(std::string id, std::vector<trace::TraceEvent> e) override {
    return inner_->save_trace_events(std::move(id), std::move(e));
  }
  Task<std::optional<std::vector<trace::TraceEvent>>> load_trace_events(std::string id) override {
    return inner_->load_trace_events(std::move(id));
  }
  Task<void> save_run_records(std::string id, std::vector<runs::RunRecord> r) override {
    return inner_->save_run_records(std::move(id), std::move(r));
  }
  Task<std::optional<std::vector<runs::RunRecord>>> load_run_records(std::string id) override {
    return inner_->load_run_records(std::move(id));
  }
  Task<void> save_verification_reports(std::string id,
                                       std::vector<verification::VerificationReport> r) override {
    return inner_->save_verification_reports(std::move(id), std::move(r));
  }
  Task<std::optional<std::vector<verification::VerificationReport>>> load_verification_reports(
      std::string id) override {
    return inner_->load_verification_reports(std::move(id));
  }
  Task<void> save_subagent_tasks(std::string id,
                                 std::vector<subagent_task_tracker::SubagentTaskSnapshot> t) override {
    return inner_->save_subagent_tasks(std::move(id), std::move(t));
  }
  Task<std::optional<std::vector<subagent_task_tracker::SubagentTaskSnapshot>>> load_subagent_tasks(
      std::string id) override {
    return inner_->load_subagent_tasks(std::move(id));
  }
  Task<void> save_loop_checkpoint(std::string id, persistence::LoopCheckpoint c) override {
    return inner_->save_loop_checkpoint(std::move(id), std::move(c));
  }
  Task<std::optional<persistence::LoopCheckpoint>> load_loop_checkpoint(std::string id) override {
    return inner_->load_loop_checkpoint(std::move(id));
  }
  Task<void> delete_loop_checkpoint(std::string id) override {
    return inner_->delete_loop_checkpoint(std::move(id));
  }
  Task<void> save_workflow_checkpoint(std::string id, orchestration::WorkflowCheckpoint c) override {
    return inner_->save_workflow_checkpoint(std::move(id), std::move(c));
  }
  Task<std::optional<orchestration::WorkflowCheckpoint>> load_workflow_checkpoint(std::string id) override {
    return inner_->load_workflow_checkpoint(std::move(id));
  }
  Task<void> delete_workflow_checkpoint(std::string id) override {
    return inner_->delete_workflow_checkpoint(std::move(id));
  }
  std::string_view backend_name() const override { return inner_->backend_name(); }

 protected:
  std::shared_ptr<store::MemorySessionStore> inner_ = std::make_shared<store::MemorySessionStore>();
};

}  // namespace nyx::testing
