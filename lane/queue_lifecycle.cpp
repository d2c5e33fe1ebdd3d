/*
 * Counts admitted commands and closes admission. Admission and shutdown take the same mutex, so a
 * permit is either counted before the flag is set or refused.
 */
#include "lane/queue_lifecycle.hpp"

namespace nyx::lane {

void WorkPermit::release() {
  if (!lifecycle_) return;
  // Emptying the member first makes a second release do nothing.
  auto lifecycle = std::move(lifecycle_);
  lifecycle->in_flight_.fetch_sub(1, std::memory_order_seq_cst);
  lifecycle->notify_changed();
}

std::optional<WorkPermit> QueueLifecycle::admit() {
  std::lock_guard lock(admission_);
  if (shutting_down_.load(std::memory_order_acquire)) return std::nullopt;
  in_flight_.fetch_add(1, std::memory_order_seq_cst);
  return WorkPermit(shared_from_this());
}

bool QueueLifecycle::begin_shutdown() {
  bool was_set;
  {
    std::lock_guard lock(admission_);
    was_set = shutting_down_.exchange(true, std::memory_order_seq_cst);
  }
  notify_changed();
  return !was_set;
}

}  // namespace nyx::lane
