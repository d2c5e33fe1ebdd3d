#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/agent/agent_config.hpp"
#include "core/agent/agent_result.hpp"
#include "core/llm/message.hpp"
#include "core/persistence/session_persistence_state.hpp"
#include "core/records/artifact_store.hpp"
#include "core/records/run_record.hpp"
#include "core/store/session_store.hpp"
#include "core/subagent_task_tracker/in_memory_subagent_task_tracker.hpp"
#include "core/trace/in_memory_trace_sink.hpp"
#include "core/verification/report_list.hpp"

namespace nyx::runs {
class InMemoryRunStore;
}

namespace nyx::persistence {

// A session's conversation, shared by the session and its persistence
// contexts; the blocking lock is held only to copy or replace it.
class SessionHistory {
 public:
  std::vector<llm::Message> copy() const {
    std::shared_lock lock(mu_);
    return messages_;
  }
  std::size_t size() const {
    std::shared_lock lock(mu_);
    return messages_.size();
  }
  void replace(std::vector<llm::Message> messages) {
    std::unique_lock lock(mu_);
    messages_ = std::move(messages);
  }

 private:
  mutable std::shared_mutex mu_;
  std::vector<llm::Message> messages_;
};

// What building one saved record needs: copies of the bookkeeping and the
// history, and the session's identity and configuration.
struct SessionDataSnapshotInput {
  SessionPersistenceSeed seed;
  std::vector<llm::Message> messages;
  std::string session_id;
  std::filesystem::path workspace;
  std::shared_ptr<const agent::AgentConfig> agent_config;
  std::string model_name;
  std::optional<std::string> tenant_id;
  std::optional<std::string> principal;
  std::optional<std::string> agent_template_id;
  std::optional<std::string> correlation_id;
  std::int64_t now_seconds = 0;  // Unix seconds of this save
};

// The record a save writes: the last saved one (or a fresh one) with every
// field that follows the live session replaced.
boost::asio::awaitable<store::SessionData> build_session_data_snapshot(SessionDataSnapshotInput input);

// Everything saving one live session needs, filled by the session: copies of
// its identity and configuration and shared handles of its state. Built per
// operation and dropped after it.
struct SessionPersistenceContext {
  std::shared_ptr<const agent::AgentConfig> agent_config;
  std::shared_ptr<trace::InMemoryTraceSink> trace_sink;
  std::string session_id;
  std::filesystem::path workspace;
  std::string model_name;
  std::optional<std::string> tenant_id;
  std::optional<std::string> principal;
  std::optional<std::string> agent_template_id;
  std::optional<std::string> correlation_id;
  // The artifact store of the session's tool registry (a shared handle).
  tools::ArtifactStore artifacts = tools::ArtifactStore::with_limits(
      tools::ArtifactStore::kDefaultMaxArtifacts, tools::ArtifactStore::kDefaultMaxBytes);
  // The records of the session's runs, as its run store assembles them.
  std::shared_ptr<runs::InMemoryRunStore> run_store;  // the session's run records
  std::shared_ptr<SessionHistory> history;
  std::shared_ptr<agent_api::VerificationReportList> verification_reports;
  std::shared_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> subagent_tasks;
  std::shared_ptr<SharedPersistenceState> persistence_state;
  std::shared_ptr<store::SessionStore> session_store;
  bool auto_save = false;
  // Unix seconds; the system clock unless a test sets another.
  std::function<std::int64_t()> now_seconds;

  // Writes the session as one snapshot through its store (nothing without a
  // store); the saved record becomes the base of the next save. Throws
  // CodeError (Session) "Refusing to save invalid session snapshot {id}: ..."
  // or "Failed to save session {id}: ...".
  boost::asio::awaitable<void> save() const;
  // save() when the session auto-saves; a failure is only logged.
  boost::asio::awaitable<void> auto_save_if_enabled() const;
  // The finished run's conversation replaces the history; its reports are
  // appended.
  void record_result(const agent::AgentResult& result) const;
  // Deletes the run's loop checkpoint; a failure is only logged.
  boost::asio::awaitable<void> clear_loop_checkpoint(std::string run_id) const;
};

}  // namespace nyx::persistence
