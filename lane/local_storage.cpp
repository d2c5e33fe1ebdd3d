/*
 * Keeps commands and dead letters in memory and mirrors each table to its own JSON file. Opening
 * makes the directory, clears stale temporaries and loads both files in one blocking job. A change
 * edits its table under a short std::mutex; the matching persist coroutine then takes that file's
 * async mutex, copies the table, serializes the copy and hands the text to a blocking job for the
 * atomic write. The file mutex is held across that wait, the table mutex is not. A failed write
 * reaches the awaiting caller as a LaneError, while the change stays in memory.
 */
#include "lane/local_storage.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "async/runtime.hpp"
#include "base/fs/atomic_write.hpp"
#include "base/fs/directories.hpp"
#include "base/fs/read_file.hpp"
#include "base/fs/stale_temp_files.hpp"
#include "base/log.hpp"
#include "base/time/clock.hpp"
#include "base/time/rfc3339.hpp"
#include "lane/lane_error.hpp"

namespace nyx::lane {
namespace {

constexpr std::string_view kStorageLog = "nyx_lane::storage";

// The file's records; nothing when it is missing or unreadable. A file that
// reads but does not parse is moved aside, so that the next rewrite cannot
// destroy what a person may still recover from it.
template <class Record, class Read>
std::optional<std::vector<Record>> load_file(const std::filesystem::path& path, Read read) {
  std::string text;
  try {
    text = fs::read_file(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  try {
    return read(text);
  } catch (const std::exception& e) {
    // += extends the file name itself, where /= would start a new path component, so the renamed
    // file stays in the same directory.
    auto aside = path;
    aside += ".corrupt-" + time::format_rfc3339(time::now());
    // The error_code overload does not throw, so a failed rename does not stop the opening; the
    // warning then carries an empty moved_to.
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);
    NYX_LOG(Warn, kStorageLog, "Damaged storage file moved aside", {"path", path.string()},
            {"moved_to", ec ? std::string() : aside.string()}, {"error", e.what()});
    return std::nullopt;
  }
}

async::Awaitable<void> replace_file(std::filesystem::path path, std::string text, std::string failure) {
  // The job owns its path and text and so needs nothing from this coroutine's frame. An exception
  // becomes a LaneError inside it, with the caller's prefix before the cause.
  auto job = async::spawn_blocking([path, text = std::move(text), failure = std::move(failure)] {
    try {
      fs::write_file_atomic(path, text);
    } catch (const std::exception& e) {
      throw LaneError::other(failure + e.what());
    }
  });
  co_await std::move(job);
}

}  // namespace

async::Awaitable<std::shared_ptr<LocalStorage>> LocalStorage::open(std::filesystem::path dir) {
  auto storage = std::make_shared<LocalStorage>(dir);
  auto job = async::spawn_blocking([storage] {
    try {
      fs::create_dir_all(storage->dir_);
    } catch (const std::exception& e) {
      // The message of the OS error alone, after create_dir_all's own context.
      const auto* err = dynamic_cast<const nyx::Error*>(&e);
      throw LaneError::other("Failed to create storage directory: " + (err ? err->chain().back() : e.what()));
    }
    // The directory may be shared: only this storage's own files' temporaries go.
    fs::remove_stale_temp_files(storage->dir_, storage->commands_path().filename().string());
    fs::remove_stale_temp_files(storage->dir_, storage->dead_letters_path().filename().string());
    // Belongs in the job because it reads files. The storage is handed out only after the wait
    // below, so no caller sees half-filled tables.
    storage->load_from_disk();
  });
  co_await std::move(job);
  co_return storage;
}

// The two files load independently: one that gives no records leaves its own table empty, and the
// other still loads.
void LocalStorage::load_from_disk() {
  if (auto commands = load_file<StoredCommand>(commands_path(), read_commands_file)) {
    std::lock_guard lock(commands_mu_);
    // A later record with the same id replaces an earlier one.
    for (auto& c : *commands) commands_.insert_or_assign(c.id, std::move(c));
  }
  if (auto letters = load_file<StoredDeadLetter>(dead_letters_path(), read_dead_letters_file)) {
    std::lock_guard lock(letters_mu_);
    letters_ = std::move(*letters);
  }
}

// A plain function, not a coroutine: the table changes at the call itself, and the returned
// awaitable is the rewrite alone. The inner block releases the lock first, since the rewrite takes
// the same non-recursive mutex. shared_from_this needs an owning shared_ptr, which open provides.
async::Awaitable<void> LocalStorage::save_command(StoredCommand command) {
  {
    std::lock_guard lock(commands_mu_);
    commands_.insert_or_assign(command.id, std::move(command));
  }
  return persist_commands_impl(shared_from_this());
}

// The copies come out in id order, because the map sorts by id, not in the order they were saved.
async::Awaitable<std::vector<StoredCommand>> LocalStorage::load_commands() {
  std::vector<StoredCommand> out;
  {
    std::lock_guard lock(commands_mu_);
    out.reserve(commands_.size());
    for (const auto& [id, c] : commands_) out.push_back(c);
  }
  co_return out;
}

// Erasing an unknown id changes nothing in memory, yet the file is still rewritten.
async::Awaitable<void> LocalStorage::remove_command(std::string command_id) {
  {
    std::lock_guard lock(commands_mu_);
    commands_.erase(command_id);
  }
  return persist_commands_impl(shared_from_this());
}

async::Awaitable<void> LocalStorage::save_dead_letter(StoredDeadLetter letter, std::size_t keep_latest) {
  {
    std::lock_guard lock(letters_mu_);
    // Makes room for one letter before appending. With keep_latest 2 and a, b stored, room is 1,
    // so a is erased and adding c leaves b, c. The floor of 1 keeps the subtraction from wrapping
    // at 0, so the new letter is stored whatever the bound.
    const std::size_t room = std::max<std::size_t>(keep_latest, 1) - 1;
    if (letters_.size() > room) letters_.erase(letters_.begin(), letters_.end() - room);
    letters_.push_back(std::move(letter));
  }
  return persist_dead_letters_impl(shared_from_this());
}

async::Awaitable<std::vector<StoredDeadLetter>> LocalStorage::load_dead_letters() {
  std::vector<StoredDeadLetter> out;
  {
    std::lock_guard lock(letters_mu_);
    out = letters_;
  }
  co_return out;
}

async::Awaitable<void> LocalStorage::clear_dead_letters() {
  {
    std::lock_guard lock(letters_mu_);
    letters_.clear();
  }
  return persist_dead_letters_impl(shared_from_this());
}

// The tables are emptied before the file locks are awaited, so a rewrite still waiting for its
// turn copies an empty table.
async::Awaitable<void> LocalStorage::clear_all() {
  {
    std::lock_guard lock(commands_mu_);
    commands_.clear();
  }
  {
    std::lock_guard lock(letters_mu_);
    letters_.clear();
  }
  auto self = shared_from_this();
  // Behind any rewrite under way, so none recreates a file after it is gone.
  auto commands_file = co_await commands_file_mu_.lock();
  // Other code that needs both file locks must take them in this order too, commands first, or the
  // two could deadlock.
  auto letters_file = co_await letters_file_mu_.lock();
  auto job = async::spawn_blocking([self] {
    std::error_code ec;
    std::filesystem::remove(self->commands_path(), ec);
    std::filesystem::remove(self->dead_letters_path(), ec);
  });
  co_await std::move(job);
}

async::Awaitable<void> LocalStorage::persist_commands() { return persist_commands_impl(shared_from_this()); }
async::Awaitable<void> LocalStorage::persist_dead_letters() {
  return persist_dead_letters_impl(shared_from_this());
}

// The owner is passed by value into the coroutine frame, so the object and its mutexes outlast the
// lock guard even if the caller drops its reference.
async::Awaitable<void> LocalStorage::persist_commands_impl(std::shared_ptr<LocalStorage> self) {
  // The file lock is taken first and the table copied under it, so the last
  // rewrite to finish carries the newest table.
  auto file = co_await self->commands_file_mu_.lock();
  std::vector<StoredCommand> records;
  {
    std::lock_guard lock(self->commands_mu_);
    records.reserve(self->commands_.size());
    for (const auto& [id, c] : self->commands_) records.push_back(c);
  }
  std::string text;
  // A failure here comes before the write, so the existing file stays as it was.
  try {
    text = write_commands_file(records);
  } catch (const std::exception& e) {
    throw LaneError::other(std::string("Failed to serialize commands: ") + e.what());
  }
  co_await replace_file(self->commands_path(), std::move(text), "Failed to write commands file: ");
}

// Works like the command rewrite, but with separate locks, so neither file's rewrite waits for the
// other's. Letters are written oldest first, the order that trimming in save_dead_letter relies on
// after a reload.
async::Awaitable<void> LocalStorage::persist_dead_letters_impl(std::shared_ptr<LocalStorage> self) {
  auto file = co_await self->letters_file_mu_.lock();
  std::vector<StoredDeadLetter> letters;
  {
    std::lock_guard lock(self->letters_mu_);
    letters = self->letters_;
  }
  std::string text;
  try {
    text = write_dead_letters_file(letters);
  } catch (const std::exception& e) {
    throw LaneError::other(std::string("Failed to serialize dead letters: ") + e.what());
  }
  co_await replace_file(self->dead_letters_path(), std::move(text), "Failed to write dead letters file: ");
}

}  // namespace nyx::lane
