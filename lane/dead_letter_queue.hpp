#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "lane/stored_records.hpp"

namespace nyx::lane {

// A command that failed for good: the same fields as the stored record.
using DeadLetter = StoredDeadLetter;

// The most recent dead letters in memory; the oldest goes first when full.
// (A size of 0 still keeps the last letter: the check runs before the append.)
class DeadLetterQueue {
 public:
  explicit DeadLetterQueue(std::size_t max_size) : max_size_(max_size) {}

  void push(DeadLetter letter);
  // Oldest first.
  std::vector<DeadLetter> letters() const;
  std::size_t size() const;
  std::size_t max_size() const { return max_size_; }

 private:
  mutable std::mutex mu_;
  std::deque<DeadLetter> letters_;
  std::size_t max_size_;
};

}  // namespace nyx::lane
