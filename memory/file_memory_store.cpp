/*
 * Keeps memories on disk as one JSON file per item plus a shared index, and folds a newly stored
 * item into an older one that says the same. The public coroutines hand the file work to the
 * blocking pool; those that change files first take the index lock and hold it until the job ends.
 * A store reads the index from disk, writes the item file, replaces the whole index and then
 * refreshes the cache. Plain reads take no lock, because files are replaced by rename, and they
 * answer from the cache when the index cannot be read.
 */
#include "memory/file_memory_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/fs/atomic_write.hpp"
#include "base/fs/directories.hpp"
#include "base/fs/flattened_name.hpp"
#include "base/fs/os_error.hpp"
#include "base/fs/stale_temp_files.hpp"
#include "base/ids/uuid.hpp"
#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/writer.hpp"
#include "base/log.hpp"
#include "memory/duplicates.hpp"
#include "memory/index_lock.hpp"

namespace nyx::memory {

namespace {

constexpr std::string_view kLogTarget = "nyx_memory::store";
// Files larger than these are refused rather than read into memory.
constexpr std::size_t kMaxIndexBytes = 512u << 20;
constexpr std::size_t kMaxItemBytes = 16u << 20;

// The whole file, or nothing when it does not exist. Throws nyx::Error
// "Failed to read {path}: {os error}" for other failures and for a file above
// `max_bytes`.
std::optional<std::string> read_optional_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file is an empty answer. A missing permission, for example, must throw, or a
    // writer would take the index for absent and replace it.
    if (errno == ENOENT) return std::nullopt;
    throw Error(fmt::format("Failed to read {}: {}", path.string(), fs::os_error_text(errno)));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The size is taken from the open descriptor, not the path, so it belongs to the file being read
  // even if a rename replaces the path meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    throw Error(fmt::format("Failed to read {}: {}", path.string(), fs::os_error_text(errno)));
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    throw Error(fmt::format("Failed to read {}: file is larger than {} bytes", path.string(), max_bytes));
  }
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (true) {
    // The size from fstat is a first guess, and the loop reads until end of file. A 10-byte file
    // fills its buffer, which then grows to 4106 so that the next read can return 0. Growth stops
    // at max_bytes + 1: one byte over the limit is enough to detect a file that grew, and the
    // buffer has room for each read, since a zero-length read would look like the end.
    if (got == data.size()) data.resize(got + 4096 > max_bytes + 1 ? max_bytes + 1 : got + 4096);
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(fmt::format("Failed to read {}: {}", path.string(), fs::os_error_text(errno)));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > max_bytes) {
      throw Error(fmt::format("Failed to read {}: file is larger than {} bytes", path.string(), max_bytes));
    }
  }
  data.resize(got);
  return data;
}

// lstat does not follow links, so a dangling symbolic link counts as existing. A path that cannot
// be examined counts as absent.
bool file_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// write_file_atomic's failure before the rename is a write failure, at or
// after the rename a rename failure.
[[noreturn]] void rethrow_write_failure(const Error& e, std::string write_message,
                                        std::string rename_message) {
  // The stage is known only by how the message begins, so rewording these two texts where they are
  // thrown would report rename failures as write failures.
  const bool at_rename =
      e.message().starts_with("Failed to replace") || e.message().starts_with("Failed to sync directory");
  throw Error(at_rename ? std::move(rename_message) : std::move(write_message), e);
}

// All or nothing: one row that does not convert throws for the whole array.
std::vector<IndexEntry> parse_rows(std::string_view text) {
  return json::from_value<std::vector<IndexEntry>>(json::parse(text, json::kRecordParse));
}

}  // namespace

// Derives the paths and touches no file, which lets open() build the store first and then use its
// paths to prepare the directory.
FileMemoryStore::FileMemoryStore(std::filesystem::path dir, DateClock dates, std::vector<IndexEntry> index)
    : items_dir_(dir / "items"),
      index_path_(dir / "index.json"),
      dates_(std::move(dates)),
      cache_(std::move(index)) {}

async::Awaitable<std::shared_ptr<FileMemoryStore>> FileMemoryStore::open(std::filesystem::path dir,
                                                                         DateClock dates) {
  // The order matters: the directories must exist before they are searched for leftovers, and the
  // index is read last to fill the cache. An index that does not parse opens as empty, but one
  // that cannot be read makes open() throw.
  auto job = async::spawn_blocking([dir, dates]() {
    auto store = std::make_shared<FileMemoryStore>(dir, dates, std::vector<IndexEntry>{});
    try {
      fs::create_dir_all(store->items_dir_);
    } catch (const Error& e) {
      // The directory is named once: the file system's own layer, which
      // names it again, gives way to this one over the system's reason.
      const std::string context =
          fmt::format("Failed to create memory directory: {}", store->items_dir_.string());
      if (const std::exception* reason = e.cause()) throw Error(context, *reason);
      throw Error(context, e);
    }
    // Writes cut short by a crash leave their temporaries; nothing else removes them.
    fs::remove_stale_temp_files(dir, store->index_path_.filename().string());
    fs::remove_stale_temp_files(store->items_dir_);
    // The cache is set without its mutex because no other thread has the store yet.
    store->cache_ = std::move(store->read_index_file().rows);
    return store;
  });
  co_return co_await std::move(job);
}

// Different ids can give one result: "a/b" and "a_b" both become "a_b". store_now therefore looks
// for a holder before it takes a changed id.
std::string FileMemoryStore::safe_id(std::string_view id) { return fs::flattened_name(id); }

std::filesystem::path FileMemoryStore::item_path(std::string_view id) const {
  return items_dir_ / (safe_id(id) + ".json");
}

// Keeps three outcomes apart for the callers: no file, parsed rows, and text that is not a valid
// index. A failure to read is none of these and throws, since only json::Error is caught.
FileMemoryStore::IndexFile FileMemoryStore::read_index_file() const {
  std::optional<std::string> text =
      with_context(fmt::format("Failed to read memory index: {}", index_path_.string()),
                   [&] { return read_optional_file(index_path_, kMaxIndexBytes); });
  IndexFile out;
  if (!text) return out;
  try {
    out.rows = parse_rows(*text);
    out.state = IndexState::Parsed;
  } catch (const json::Error&) {
    out.state = IndexState::Invalid;
  }
  return out;
}

// Reads the file on each call, so changes made by another process are seen. A missing or invalid
// index is an answer too: it returns no rows and empties the cache. The cached rows serve only
// when reading throws.
std::vector<IndexEntry> FileMemoryStore::current_index_now() {
  try {
    std::vector<IndexEntry> rows = read_index_file().rows;
    set_cache(rows);
    return rows;
  } catch (const std::exception&) {
    std::lock_guard lock(cache_mu_);
    return cache_;
  }
}

// Unlike current_index_now, this never falls back on the cache: rows about to be written back must
// come from the file, or another process's changes would be lost. The caller must hold the index
// lock until it has written.
std::vector<IndexEntry> FileMemoryStore::read_index_for_write() const {
  IndexFile file = read_index_file();
  if (file.state == IndexState::Invalid) {
    // Rows that no longer parse (a hand edit, another version) are kept for
    // a person to recover instead of being overwritten.
    std::filesystem::path aside = index_path_;
    // The random suffix keeps a second invalid index from replacing one kept earlier.
    aside += ".invalid-" + ids::uuid_v4();
    std::error_code ec;
    std::filesystem::rename(index_path_, aside, ec);
    // Throwing here stops the caller before it writes over the file that could not be moved.
    if (ec) {
      throw Error(fmt::format("Failed to keep the unreadable memory index aside: {}: {}",
                              index_path_.string(), ec.message()));
    }
    NYX_LOG(Warn, kLogTarget, "memory index did not parse; kept aside", {"path", index_path_.string()},
            {"kept_as", aside.string()});
  }
  return std::move(file.rows);
}

void FileMemoryStore::write_index_entries(const std::vector<IndexEntry>& rows) const {
  std::string buffer;
  buffer.reserve(128);
  json::Writer w(buffer);
  w.value(rows);
  try {
    fs::write_file_atomic(index_path_, buffer);
  } catch (const Error& e) {
    rethrow_write_failure(e, "Failed to write memory index temp file", "Failed to rename memory index");
  }
}

// The path comes from the item's own id, so an item saved under a changed id lands in another
// file.
void FileMemoryStore::save_item(const MemoryItem& item, fs::Durability durability) const {
  std::string buffer;
  buffer.reserve(128);
  json::Writer w(buffer, json::Style::pretty);
  item.to_json(w);
  try {
    fs::write_file_atomic(item_path(item.id), buffer, durability);
  } catch (const Error& e) {
    rethrow_write_failure(e, fmt::format("Failed to write memory item: {}", item.id),
                          fmt::format("Failed to rename memory item: {}", item.id));
  }
}

// Reads an item without changing it. No file gives nothing, while a file that is too large or does
// not parse throws.
std::optional<MemoryItem> FileMemoryStore::load_item_now(const std::string& id) const {
  std::optional<std::string> text = read_optional_file(item_path(id), kMaxItemBytes);
  if (!text) return std::nullopt;
  MemoryItem item = json::from_text<MemoryItem>(*text, json::kRecordParse);
  // The lower-cased content is not part of the item file, so it is rebuilt after each load.
  item.refresh_content_lower();
  return item;
}

// Reads, changes and rewrites the item file, so callers hold the index lock to keep two retrievals
// from losing a count. The index is left alone because its rows carry no access data.
std::optional<MemoryItem> FileMemoryStore::retrieve_now(const std::string& id, time::Timestamp now) const {
  std::optional<MemoryItem> item = load_item_now(id);
  if (!item) return std::nullopt;
  // The count stays at UINT32_MAX instead of wrapping to 0, which would make a much-used memory
  // look unused.
  item->access_count = item->access_count == UINT32_MAX ? UINT32_MAX : item->access_count + 1;
  item->last_accessed = now;
  // Removed by another process since the read: writing back would bring it back.
  if (!file_exists(item_path(id))) return std::nullopt;
  // Only the access count is new; losing it to a power cut costs nothing.
  save_item(*item, fs::Durability::unsynced);
  return item;
}

void FileMemoryStore::set_cache(std::vector<IndexEntry> rows) {
  std::lock_guard lock(cache_mu_);
  cache_ = std::move(rows);
}

// Stores an item in one of two ways: saved under its own id, or merged into an older item found by
// scanning the index. The returned item is what was written, so its id and content may differ from
// the argument. Runs under the index lock.
MemoryItem FileMemoryStore::store_now(MemoryItem n) {
  n.refresh_content_lower();
  // Read before anything is written, so an unreadable index fails the store without leaving a new
  // item file.
  std::vector<IndexEntry> rows = read_index_for_write();
  // Ids that differ only in "/", "\\", "_" or ".." share one file: an id whose
  // file another item holds would silently replace that item.
  if (const std::string safe = safe_id(n.id); safe != n.id) {
    // Either sign is enough, since a file can exist without its row and a row without its file. An
    // id that already equals its safe form skips this check, because finding its own file just
    // means an update.
    const bool held =
        file_exists(item_path(safe)) ||
        std::any_of(rows.begin(), rows.end(), [&](const IndexEntry& r) { return r.id == safe; });
    if (held) {
      throw Error(fmt::format("Cannot store memory '{}': its file name '{}' is already held by memory '{}'",
                              n.id, safe, safe));
    }
    n.id = safe;
  }

  const std::optional<std::string> n_print = memory_content_fingerprint(n.content);
  // Built at the first row of the same type and then reused, so a store that meets no such row
  // never pays for it.
  std::optional<DedupeProfile> n_profile;
  const IndexEntry* candidate = nullptr;
  // The first row to pass any test wins. An older near duplicate is therefore chosen over a later
  // row with the item's own id, while an own row met first ends the search. A fingerprint match
  // ignores the type; the near-duplicate test requires it.
  for (const auto& row : rows) {
    if (row.id == n.id) {
      candidate = &row;
      break;
    }
    if (n_print) {
      if (auto p = memory_content_fingerprint(row.content_lower); p && *p == *n_print) {
        candidate = &row;
        break;
      }
    }
    if (row.memory_type == n.memory_type) {
      if (!n_profile) n_profile = DedupeProfile::of(n.content);
      if (profiles_are_near_duplicates(DedupeProfile::of(row.content_lower), *n_profile)) {
        candidate = &row;
        break;
      }
    }
  }

  std::optional<MemoryItem> existing;
  // A row with the same id means replacement, so nothing is loaded or merged.
  if (candidate && candidate->id != n.id) {
    existing = load_item_now(candidate->id);
    // The row only suggested a match. The item file decides, as it may differ from the row;
    // without a file or a real match, the new item is stored on its own.
    if (existing && !memories_are_store_duplicates(*existing, n)) existing.reset();
  }

  if (!existing) {
    // The item goes before the index, so a failure in between cannot leave a new row that points
    // to no file.
    save_item(n);
    IndexEntry row = IndexEntry::from_item(n);
    // Searched anew because the candidate may have been a different row that was turned down. An
    // existing row keeps its position; a new one goes last.
    auto it = std::find_if(rows.begin(), rows.end(), [&](const IndexEntry& r) { return r.id == n.id; });
    if (it != rows.end()) {
      *it = std::move(row);
    } else {
      rows.push_back(std::move(row));
    }
    write_index_entries(rows);
    set_cache(std::move(rows));
    return n;
  }

  const std::string n_id = n.id;
  MemoryItem m = merge_duplicate_memory_item(std::move(*existing), std::move(n), dates_.now());
  // The merged item is on disk before the file of the incoming id is removed, so the content is
  // held by a file at each moment.
  save_item(m);
  if (n_id != m.id) {
    std::error_code ignored;
    std::filesystem::remove(item_path(n_id), ignored);
  }
  // Both rows go and the merged one is appended: with rows a and b, storing c as a duplicate of a
  // leaves b, a.
  std::erase_if(rows, [&](const IndexEntry& r) { return r.id == n_id || r.id == m.id; });
  rows.push_back(IndexEntry::from_item(m));
  write_index_entries(rows);
  set_cache(std::move(rows));
  return m;
}

void FileMemoryStore::delete_now(const std::string& id) {
  const std::filesystem::path path = item_path(id);
  // A file already gone is no failure, so a row without a file can still be deleted. Other
  // failures throw before the index is touched, and the row stays.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw Error(fs::os_error_text(errno));
  std::vector<IndexEntry> rows = read_index_for_write();
  // Rows hold safe ids, so a raw id with "/" or ".." is matched by its safe form too.
  const std::string safe = safe_id(id);
  std::erase_if(rows, [&](const IndexEntry& r) { return r.id == id || r.id == safe; });
  write_index_entries(rows);
  set_cache(std::move(rows));
}

void FileMemoryStore::clear_now() {
  std::error_code ec;
  // Opened first, so a missing items directory fails the clear before the index is read or moved
  // aside.
  std::filesystem::directory_iterator it(items_dir_, ec);
  if (ec) throw Error(fs::os_error_text(ec.value()));
  // Checked before anything is removed: an index that cannot be read stops the clear.
  read_index_for_write();
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& p = it->path();
    // Temporaries end in ".tmp" and are skipped, as are foreign files.
    if (p.extension() == ".json") {
      std::error_code ignored;
      std::filesystem::remove(p, ignored);
    }
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop normally, so
  // the error has to be checked again here. The index then keeps its rows.
  if (ec) throw Error(fs::os_error_text(ec.value()));
  set_cache({});
  write_index_entries({});
}

async::Awaitable<void> FileMemoryStore::store(MemoryItem item) {
  auto self = shared_from_this();
  co_await self->store_and_return(std::move(item));
}

// The guard is a local of the coroutine, so the lock spans the wait for the blocking job and is
// released only after the index is written.
async::Awaitable<MemoryItem> FileMemoryStore::store_and_return(MemoryItem item) {
  auto self = shared_from_this();
  auto guard = co_await file_memory_index_lock().lock();
  auto job = async::spawn_blocking(
      [self, item = std::move(item)]() mutable { return self->store_now(std::move(item)); });
  co_return co_await std::move(job);
}

async::Awaitable<std::optional<MemoryItem>> FileMemoryStore::retrieve(std::string id) {
  auto self = shared_from_this();
  auto guard = co_await file_memory_index_lock().lock();
  // Taken once the lock is granted, so the access is dated when it happens and not when the call
  // began to wait.
  const time::Timestamp now = self->dates_.now();
  auto job = async::spawn_blocking([self, id, now]() { return self->retrieve_now(id, now); });
  co_return co_await std::move(job);
}

// Needs no lock, because it writes nothing and a rename shows it a whole file.
async::Awaitable<std::optional<MemoryItem>> FileMemoryStore::load_item_without_access(std::string id) {
  auto self = shared_from_this();
  auto job = async::spawn_blocking([self, id]() { return self->load_item_now(id); });
  co_return co_await std::move(job);
}

async::Awaitable<void> FileMemoryStore::delete_item(std::string id) {
  auto self = shared_from_this();
  auto guard = co_await file_memory_index_lock().lock();
  auto job = async::spawn_blocking([self, id]() { self->delete_now(id); });
  co_await std::move(job);
}

async::Awaitable<void> FileMemoryStore::clear() {
  auto self = shared_from_this();
  auto guard = co_await file_memory_index_lock().lock();
  auto job = async::spawn_blocking([self]() { self->clear_now(); });
  co_await std::move(job);
}

async::Awaitable<std::vector<IndexEntry>> FileMemoryStore::current_index() {
  auto self = shared_from_this();
  auto job = async::spawn_blocking([self]() { return self->current_index_now(); });
  co_return co_await std::move(job);
}

// Counts index rows, so a row whose item file is missing is included.
async::Awaitable<std::size_t> FileMemoryStore::count() {
  auto self = shared_from_this();
  auto rows = co_await self->current_index();
  co_return rows.size();
}

// One lock and one time cover the whole batch. The store comes in as a parameter, which the
// coroutine frame keeps alive. An item that does not parse throws and fails the batch, though
// accesses counted before it are already written.
async::Awaitable<std::vector<MemoryItem>> FileMemoryStore::fetch(std::shared_ptr<FileMemoryStore> self,
                                                                 std::vector<std::string> ids) {
  if (ids.empty()) co_return std::vector<MemoryItem>{};
  auto guard = co_await file_memory_index_lock().lock();
  const time::Timestamp now = self->dates_.now();
  auto job = async::spawn_blocking([self, ids = std::move(ids), now]() {
    std::vector<MemoryItem> items;
    for (const auto& id : ids) {
      if (auto item = self->retrieve_now(id, now)) items.push_back(std::move(*item));
    }
    return items;
  });
  co_return co_await std::move(job);
}

// Loads in index order and counts no access, so pruning does not make items look used.
async::Awaitable<std::vector<MemoryItem>> FileMemoryStore::load_all(std::shared_ptr<FileMemoryStore> self) {
  auto job = async::spawn_blocking([self]() {
    std::vector<MemoryItem> items;
    for (const auto& row : self->current_index_now()) {
      if (auto item = self->load_item_now(row.id)) items.push_back(std::move(*item));
    }
    return items;
  });
  co_return co_await std::move(job);
}

}  // namespace nyx::memory
