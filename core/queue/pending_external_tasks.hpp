#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/oneshot.hpp"
#include "core/queue/command_reply.hpp"
#include "core/queue/external_task.hpp"

namespace nyx::queue {

// The session queue's external tasks that wait for the host, and its
// shutting-down flag. The flag is read under the table's lock and set before
// shutdown empties the table, so a registration is either refused or failed
// by shutdown; none is left behind. The lock is held for single map
// operations only, never while an event is sent or an answer given.
class PendingExternalTasks {
 public:
  struct Entry {
    ExternalTask task;
    async::oneshot::Sender<CommandReply> answer;
    std::uint64_t registration = 0;  // which registration under the task id
  };

  // Registers the task (replacing an older entry under its id); the number of
  // this registration, or nullopt once the queue is shutting down.
  std::optional<std::uint64_t> insert(ExternalTask task, async::oneshot::Sender<CommandReply> answer);
  // Removes the entry under `task_id`; nullopt when there is none.
  std::optional<Entry> take(const std::string& task_id);
  // Removes the entry only if it is still the given registration; true when
  // it did, false when completion, shutdown or a newer attempt took its place.
  bool remove_registration(const std::string& task_id, std::uint64_t registration);
  // A copy of every waiting task, in no particular order.
  std::vector<ExternalTask> list() const;

  // Set once; from then on insert refuses.
  void mark_shutting_down() { shutting_down_.store(true, std::memory_order_seq_cst); }
  bool is_shutting_down() const { return shutting_down_.load(std::memory_order_seq_cst); }
  // Empties the table and gives what it held.
  std::vector<Entry> take_all();

 private:
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
  std::uint64_t next_registration_ = 1;
  std::atomic<bool> shutting_down_{false};
};

}  // namespace nyx::queue
