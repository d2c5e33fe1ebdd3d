#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "lane/stored_records.hpp"

namespace nyx::lane {

// Where a queue keeps its waiting commands and dead letters. Shared between
// tasks; every failure is a LaneError (kind Other).
class Storage {
 public:
  virtual ~Storage() = default;
  virtual async::Awaitable<void> save_command(StoredCommand command) = 0;
  virtual async::Awaitable<std::vector<StoredCommand>> load_commands() = 0;
  virtual async::Awaitable<void> remove_command(std::string command_id) = 0;
  // Keeps at most `keep_latest` letters (the oldest go first; the newest
  // one always stays), as the in-memory dead-letter queue does, so a
  // long-lived queue does not grow its file without end.
  static constexpr std::size_t kKeepEvery = std::numeric_limits<std::size_t>::max();
  virtual async::Awaitable<void> save_dead_letter(StoredDeadLetter letter,
                                                  std::size_t keep_latest = kKeepEvery) = 0;
  virtual async::Awaitable<std::vector<StoredDeadLetter>> load_dead_letters() = 0;
  virtual async::Awaitable<void> clear_dead_letters() = 0;
  virtual async::Awaitable<void> clear_all() = 0;
};

}  // namespace nyx::lane
