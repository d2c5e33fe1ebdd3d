/*
 * Keeps waiting tasks in a map by task id, each with the sender that answers its waiter. An entry
 * leaves by being taken, removed, replaced or swept out with the whole table, and whoever moves it
 * out under the lock owns its sender. So two callers can't both answer one registration.
 */
#include "core/queue/pending_external_tasks.hpp"

#include <utility>

namespace nyx::queue {

std::optional<std::uint64_t> PendingExternalTasks::insert(ExternalTask task,
                                                          async::oneshot::Sender<CommandReply> answer) {
  std::optional<Entry> replaced;  // its channel closes once the lock is let go
  std::lock_guard lock(mu_);
  if (is_shutting_down()) return std::nullopt;
  // Retries share a task id, so the number tells them apart: if attempt 1 is replaced by attempt
  // 2, a late removal for 1 finds 2 and leaves it alone.
  std::uint64_t registration = next_registration_++;
  // Copied first, because `task` is moved into the entry before the lookup.
  std::string id = task.task_id;
  Entry entry{std::move(task), std::move(answer), registration};
  auto it = entries_.find(id);
  if (it == entries_.end()) {
    entries_.emplace(std::move(id), std::move(entry));
  } else {
    replaced.emplace(std::move(it->second));
    it->second = std::move(entry);
  }
  return registration;
}

std::optional<PendingExternalTasks::Entry> PendingExternalTasks::take(const std::string& task_id) {
  std::lock_guard lock(mu_);
  auto node = entries_.extract(task_id);
  if (!node) return std::nullopt;
  return std::move(node.mapped());
}

bool PendingExternalTasks::remove_registration(const std::string& task_id, std::uint64_t registration) {
  // Declared before the lock so that it is destroyed after it: the sender is dropped with the
  // mutex already released.
  std::optional<Entry> removed;
  std::lock_guard lock(mu_);
  auto it = entries_.find(task_id);
  if (it == entries_.end() || it->second.registration != registration) return false;
  removed.emplace(std::move(it->second));
  entries_.erase(it);
  return true;
}

std::vector<ExternalTask> PendingExternalTasks::list() const {
  std::lock_guard lock(mu_);
  std::vector<ExternalTask> out;
  out.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) out.push_back(entry.task);
  return out;
}

std::vector<PendingExternalTasks::Entry> PendingExternalTasks::take_all() {
  std::map<std::string, Entry> taken;
  {
    std::lock_guard lock(mu_);
    // The swap keeps the locked part short; entries are moved into the vector after the lock is
    // released.
    taken.swap(entries_);
  }
  std::vector<Entry> out;
  out.reserve(taken.size());
  for (auto& [id, entry] : taken) out.push_back(std::move(entry));
  return out;
}

}  // namespace nyx::queue
