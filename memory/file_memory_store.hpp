#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs/atomic_write.hpp"
#include "memory/date_clock.hpp"
#include "memory/memory_store.hpp"

namespace nyx::memory {

// Memories in one directory D:
//   D/index.json       compact JSON array of IndexEntry rows, one per item
//   D/items/{S}.json   one item, indented by two spaces; S = safe_id(id)
// Every file is replaced through a temporary file beside it and a rename, so
// readers (and a restart after a crash) see a whole old or a whole new file.
// File-system work runs on the runtime's blocking pool.
//
// An index.json that exists but does not parse reads as empty; before a write
// would replace it, it is kept aside as "index.json.invalid-{uuid}". An index
// that cannot be read at all makes writes fail rather than lose its rows.
class FileMemoryStore final : public MemoryStore, public std::enable_shared_from_this<FileMemoryStore> {
 public:
  // Creates D and D/items when missing; writes nothing else.
  static async::Awaitable<std::shared_ptr<FileMemoryStore>> open(std::filesystem::path dir,
                                                                 DateClock dates = DateClock::system());

  async::Awaitable<void> store(MemoryItem item) override;
  async::Awaitable<MemoryItem> store_and_return(MemoryItem item) override;
  async::Awaitable<std::optional<MemoryItem>> retrieve(std::string id) override;
  async::Awaitable<std::vector<MemoryItem>> search(std::string query, std::size_t limit) override;
  async::Awaitable<std::vector<MemoryItem>> search_by_tags(std::vector<std::string> tags,
                                                           std::size_t limit) override;
  async::Awaitable<std::vector<MemoryItem>> get_recent(std::size_t limit) override;
  async::Awaitable<std::vector<MemoryItem>> get_important(float threshold, std::size_t limit) override;
  async::Awaitable<void> delete_item(std::string id) override;
  async::Awaitable<void> clear() override;
  async::Awaitable<std::size_t> count() override;
  async::Awaitable<std::size_t> prune(PrunePolicy policy) override;

  // The index file read afresh, or the cached rows when it cannot be read.
  async::Awaitable<std::vector<IndexEntry>> current_index();
  // The item without counting an access; nothing when it has no file.
  async::Awaitable<std::optional<MemoryItem>> load_item_without_access(std::string id);

  // "/" and "\" become "_", then each ".." (from the left) becomes "_".
  static std::string safe_id(std::string_view id);
  std::filesystem::path item_path(std::string_view id) const;

  const std::filesystem::path& items_dir() const { return items_dir_; }
  const std::filesystem::path& index_path() const { return index_path_; }

  // Construct through open().
  FileMemoryStore(std::filesystem::path dir, DateClock dates, std::vector<IndexEntry> index);

 private:
  enum class IndexState { Missing, Parsed, Invalid };
  struct IndexFile {
    IndexState state = IndexState::Missing;
    std::vector<IndexEntry> rows;
  };

  // Blocking work, run on the blocking pool.
  IndexFile read_index_file() const;
  std::vector<IndexEntry> current_index_now();
  std::vector<IndexEntry> read_index_for_write() const;
  void write_index_entries(const std::vector<IndexEntry>& rows) const;
  void save_item(const MemoryItem& item, fs::Durability durability = fs::Durability::synced) const;
  std::optional<MemoryItem> load_item_now(const std::string& id) const;
  std::optional<MemoryItem> retrieve_now(const std::string& id, time::Timestamp now) const;
  MemoryItem store_now(MemoryItem item);
  void delete_now(const std::string& id);
  void clear_now();
  void set_cache(std::vector<IndexEntry> rows);

  // Retrieves each id in order under the index lock; missing items are skipped.
  static async::Awaitable<std::vector<MemoryItem>> fetch(std::shared_ptr<FileMemoryStore> self,
                                                         std::vector<std::string> ids);
  static async::Awaitable<std::vector<MemoryItem>> load_all(std::shared_ptr<FileMemoryStore> self);

  std::filesystem::path items_dir_;
  std::filesystem::path index_path_;
  DateClock dates_;
  mutable std::mutex cache_mu_;
  std::vector<IndexEntry> cache_;
};

}  // namespace nyx::memory
