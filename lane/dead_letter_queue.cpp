/*
 * Keeps a bounded failure history, its mutex serialising pushes and reads.
 */
#include "lane/dead_letter_queue.hpp"

namespace nyx::lane {

void DeadLetterQueue::push(DeadLetter letter) {
  std::lock_guard lock(mu_);
  // At max_size_ 0, the empty check stops the first push popping nothing.
  if (letters_.size() >= max_size_ && !letters_.empty()) letters_.pop_front();
  letters_.push_back(std::move(letter));
}

std::vector<DeadLetter> DeadLetterQueue::letters() const {
  std::lock_guard lock(mu_);
  // Copied before the lock releases, so later pushes leave it unchanged.
  return {letters_.begin(), letters_.end()};
}

std::size_t DeadLetterQueue::size() const {
  std::lock_guard lock(mu_);
  return letters_.size();
}

}  // namespace nyx::lane
