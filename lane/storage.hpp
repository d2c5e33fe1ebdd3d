#pragma once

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
  virtual async::Awaitable<void> save_dead_letter(StoredDeadLetter letter) = 0;
  virtual async::Awaitable<std::vector<StoredDeadLetter>> load_dead_letters() = 0;
  virtual async::Awaitable<void> clear_dead_letters() = 0;
  virtual async::Awaitable<void> clear_all() = 0;
};

}  // namespace nyx::lane
