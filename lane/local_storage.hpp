#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/mutex.hpp"
#include "lane/storage.hpp"

namespace nyx::lane {

// Two JSON files in one directory, "commands.json" and "dead_letters.json".
// Memory is the truth; every change rewrites its whole file.
//
// A rewrite goes to a temporary file that is synced and renamed over the
// old one, and rewrites of one file take turns, each writing the state of its
// own moment; so a crash leaves the old file or the new, never a torn one.
// At opening, temporaries of dead writers are removed, and a file that cannot
// be read is moved aside as "<name>.corrupt-<UTC time>" (with a warning)
// instead of being overwritten by the next rewrite; the storage then starts
// without that file's records.
class LocalStorage final : public Storage, public std::enable_shared_from_this<LocalStorage> {
 public:
  // Creates the directory (and parents) and loads the files. Fails with
  // LaneError::Other "Failed to create storage directory: {error}".
  static async::Awaitable<std::shared_ptr<LocalStorage>> open(std::filesystem::path dir);

  async::Awaitable<void> save_command(StoredCommand command) override;
  async::Awaitable<std::vector<StoredCommand>> load_commands() override;
  async::Awaitable<void> remove_command(std::string command_id) override;
  async::Awaitable<void> save_dead_letter(StoredDeadLetter letter,
                                          std::size_t keep_latest = kKeepEvery) override;
  async::Awaitable<std::vector<StoredDeadLetter>> load_dead_letters() override;
  async::Awaitable<void> clear_dead_letters() override;
  // Empties both and deletes both files; never fails.
  async::Awaitable<void> clear_all() override;

  async::Awaitable<void> persist_commands();
  async::Awaitable<void> persist_dead_letters();

  std::filesystem::path commands_path() const { return dir_ / "commands.json"; }
  std::filesystem::path dead_letters_path() const { return dir_ / "dead_letters.json"; }

  explicit LocalStorage(std::filesystem::path dir) : dir_(std::move(dir)) {}

 private:
  static async::Awaitable<void> persist_commands_impl(std::shared_ptr<LocalStorage> self);
  static async::Awaitable<void> persist_dead_letters_impl(std::shared_ptr<LocalStorage> self);
  void load_from_disk();

  std::filesystem::path dir_;
  // Short sections only: never held across a wait.
  std::mutex commands_mu_;
  std::map<std::string, StoredCommand> commands_;
  std::mutex letters_mu_;
  std::vector<StoredDeadLetter> letters_;
  // One rewrite of each file at a time; taken before the table's lock.
  async::Mutex commands_file_mu_;
  async::Mutex letters_file_mu_;
};

}  // namespace nyx::lane
