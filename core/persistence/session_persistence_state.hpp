#pragma once

#include <optional>
#include <shared_mutex>
#include <vector>

#include "core/llm/usage.hpp"
#include "core/planning/task.hpp"
#include "core/store/session_data.hpp"

namespace nyx::persistence {

// Owned copies of a session's persistence bookkeeping: where one save starts.
struct SessionPersistenceSeed {
  llm::TokenUsage total_usage;
  std::optional<store::SessionData> last_saved;
  std::vector<planning::Task> tasks;
};

// What a live session keeps between saves: the usage of its runs, the record
// it last saved or was restored from (the base of the next save), and its
// plan's task list.
struct SessionPersistenceState {
  llm::TokenUsage total_usage;
  std::optional<store::SessionData> last_saved;
  std::vector<planning::Task> tasks;

  SessionPersistenceSeed seed() const { return {total_usage, last_saved, tasks}; }
  void record_saved(store::SessionData data) { last_saved = std::move(data); }
  void replace_tasks(std::vector<planning::Task> new_tasks) { tasks = std::move(new_tasks); }
  // Adds one run's usage: counts saturate; a cache count is summed when both
  // are known, kept when only the total knows it, else the run's is taken.
  void add_usage(const llm::TokenUsage& usage);
  // Continue from a stored record: its usage and tasks, and the record itself as the base.
  void restore(store::SessionData data);
};

// The state as a session shares it with its persistence contexts. A blocking
// lock held only while a value is copied or replaced, never across a
// suspension point, so a save sees all or none of one update.
class SharedPersistenceState {
 public:
  SessionPersistenceSeed seed() const {
    std::shared_lock lock(mu_);
    return state_.seed();
  }
  void record_saved(store::SessionData data) {
    std::unique_lock lock(mu_);
    state_.record_saved(std::move(data));
  }
  void replace_tasks(std::vector<planning::Task> tasks) {
    std::unique_lock lock(mu_);
    state_.replace_tasks(std::move(tasks));
  }
  void add_usage(const llm::TokenUsage& usage) {
    std::unique_lock lock(mu_);
    state_.add_usage(usage);
  }
  void restore(store::SessionData data) {
    std::unique_lock lock(mu_);
    state_.restore(std::move(data));
  }
  SessionPersistenceState copy() const {
    std::shared_lock lock(mu_);
    return state_;
  }

 private:
  mutable std::shared_mutex mu_;
  SessionPersistenceState state_;
};

}  // namespace nyx::persistence
