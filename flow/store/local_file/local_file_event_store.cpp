#include "flow/store/local_file/local_file_event_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "async/mutex.hpp"
#include "async/runtime.hpp"
#include "base/debug/quote.hpp"
#include "base/error.hpp"
#include "base/fs/directories.hpp"
#include "base/fs/unique_fd.hpp"
#include "flow/error/flow_error.hpp"
#include "flow/model/project_run.hpp"
#include "flow/store/local_file/log_lines.hpp"

namespace nyx::flow {
namespace {

[[noreturn]] void throw_errno(int code) { throw FlowError::io(IoError::from_errno(code)); }

// What tells one state of a file from another without reading it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  static FileIdentity of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
  }
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

FileIdentity identity_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw_errno(errno);
  return FileIdentity::of(st);
}

// The whole content of an open file, read from its start.
std::string read_whole(int fd) {
  std::string text;
  char buffer[8192];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno);
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

// Opens a run's log, refusing a special file before anything could block on
// it (a FIFO would hold the open or the read). An invalid descriptor with
// errno ENOENT means there is no log.
fs::UniqueFd open_log(int root_fd, const std::string& name, const std::filesystem::path& path, int flags) {
  fs::UniqueFd fd(::openat(root_fd, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return fd;
    throw_errno(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw_errno(errno);
  if (S_ISDIR(st.st_mode)) throw_errno(EISDIR);
  if (!S_ISREG(st.st_mode))
    throw FlowError::io(IoError(fmt::format("{} is not a regular file", path.string()), 0));
  return fd;
}

// The log as the store last saw it, already projected.
struct KnownLog {
  FileIdentity identity;
  RunProjector projector;
};

}  // namespace

bool is_file_safe_run_id(std::string_view run_id) {
  if (run_id.empty()) return false;
  return std::all_of(run_id.begin(), run_id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

fs::UniqueFd open_root_by_path(const std::filesystem::path& root, bool create) {
  if (create) fs::create_dir_all(root, 0700);
  fs::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd && errno != ENOENT) throw_errno(errno);
  return fd;
}

struct LocalFileEventStore::State {
  State(std::filesystem::path r, RootOpener o) : root(std::move(r)), opener(std::move(o)) {}

  const std::filesystem::path root;
  const RootOpener opener;
  // Held across each whole operation, file work included.
  async::Mutex mu;
  // Used only under `mu`.
  std::unordered_map<std::string, KnownLog> known;

  static std::string file_name(std::string_view run_id) {
    if (!is_file_safe_run_id(run_id)) {
      throw FlowError::store(
          fmt::format("run id {} is not safe for local file storage", debug::quote(run_id)));
    }
    return fmt::format("{}.jsonl", run_id);
  }

  // Invalid when the root is missing and `create` is clear.
  fs::UniqueFd open_root(bool create) const {
    try {
      return opener(create);
    } catch (const FlowError&) {
      throw;
    } catch (const nyx::Error& e) {
      throw FlowError::io(IoError(e.what(), 0));
    }
  }

  std::vector<FlowEventEnvelope> list_log(const std::string& run_id) const {
    const auto name = file_name(run_id);
    const auto path = root / name;
    const auto dir = open_root(false);
    if (!dir) throw FlowError::run_not_found(run_id);
    auto fd = open_log(dir.get(), name, path, O_RDONLY);
    if (!fd) throw FlowError::run_not_found(run_id);
    return decode_log_lines(read_whole(fd.get()), path, run_id);
  }

  // Reads, checks, compares and writes as one step (the caller holds `mu`).
  FlowEventEnvelope append(const std::string& run_id, std::optional<std::uint64_t> expected,
                           FlowEvent event) {
    const auto name = file_name(run_id);
    const auto path = root / name;
    const auto dir = open_root(true);
    auto fd = open_log(dir.get(), name, path, O_RDWR | O_APPEND);

    // The projection of the log as it stands: the one kept from the last
    // append while the file is unchanged, else the file read afresh. It is
    // taken out of the map, not copied (it holds the whole run), and put back
    // once the file holds what it describes.
    RunProjector projector(run_id);
    std::optional<FileIdentity> identity;
    off_t checked_size = 0;  // the bytes the projection describes
    auto kept = known.extract(run_id);
    if (fd) {
      identity = identity_of(fd.get());
      if (kept && kept.mapped().identity == *identity) {
        projector = std::move(kept.mapped().projector);
        checked_size = identity->size;
      } else {
        const auto text = read_whole(fd.get());
        checked_size = static_cast<off_t>(text.size());
        for (const auto& envelope : decode_log_lines(text, path, run_id)) projector.fold(envelope);
        // A record without its line feed is what a write cut short leaves:
        // appending would join the next record onto its line for good.
        if (!text.empty() && text.back() != '\n') {
          throw FlowError::store(fmt::format(
              "event log {} does not end in a line feed; its last record may be incomplete", path.string()));
        }
      }
    }
    const auto current = projector.last_sequence();
    if (expected && *expected != current) {
      // Nothing was written: the writer that lost re-reads, and the file is
      // still the one the projection describes.
      if (identity) known.insert_or_assign(run_id, KnownLog{*identity, std::move(projector)});
      throw FlowError::event_conflict(run_id, *expected, current);
    }

    auto envelope = stamp_envelope(run_id, current, std::move(event));
    if (!fd) {
      // Only a new file: one that appeared since it was found missing holds a
      // history nobody checked.
      fd.reset(::openat(dir.get(), name.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (!fd) throw_errno(errno);
    }
    const auto line = envelope.to_line() + '\n';
    write_line(fd.get(), line);
    if (::fdatasync(fd.get()) != 0) throw_errno(errno);
    // Kept only when the file holds exactly the checked bytes and this line:
    // bytes another writer added since the check are not in the projection.
    const auto written = identity_of(fd.get());
    if (written.size != checked_size + static_cast<off_t>(line.size())) return envelope;
    try {
      projector.fold(envelope);
      known.insert_or_assign(run_id, KnownLog{written, std::move(projector)});
    } catch (const FlowError&) {
      // The new event breaks the history: the next append reads the file and
      // reports it.
    }
    return envelope;
  }

  // One write for the record and its line feed, so a crash never leaves a
  // whole record without the line feed that ends it.
  static void write_line(int fd, std::string_view line) {
    while (!line.empty()) {
      const ssize_t n = ::write(fd, line.data(), line.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_errno(errno);
      }
      if (n == 0) throw FlowError::io(IoError("failed to write whole buffer", 0));
      line.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  std::vector<std::string> run_ids() const {
    std::vector<std::string> ids;
    auto root_fd = open_root(false);
    if (!root_fd) return ids;
    DIR* dir = ::fdopendir(root_fd.get());
    if (dir == nullptr) throw_errno(errno);
    root_fd.release();  // the stream owns it now
    struct Closer {
      DIR* d;
      ~Closer() { ::closedir(d); }
    } closer{dir};
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) throw_errno(errno);
        break;
      }
      const std::string_view name = entry->d_name;
      // The extension follows the last dot; a name that starts with its only
      // dot has none.
      const auto dot = name.rfind('.');
      if (dot == std::string_view::npos || dot == 0) continue;
      const auto stem = name.substr(0, dot);
      if (name.substr(dot + 1) == "jsonl" && is_file_safe_run_id(stem)) ids.emplace_back(stem);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Each operation runs its file work on the blocking pool with the lock held
  // by the job itself: a caller that stops waiting leaves the store locked
  // until that work has ended.
  template <class F>
  static auto locked_blocking(std::shared_ptr<State> self, F work)
      -> async::Awaitable<std::invoke_result_t<F, State&>> {
    auto guard = co_await self->mu.lock();
    auto job = async::spawn_blocking(
        [self, guard = std::move(guard), work = std::move(work)]() mutable { return work(*self); });
    co_return co_await std::move(job);
  }
};

LocalFileEventStore::LocalFileEventStore(std::filesystem::path root)
    : state_(std::make_shared<State>(root, [root](bool create) { return open_root_by_path(root, create); })) {
}

LocalFileEventStore::LocalFileEventStore(std::filesystem::path root, RootOpener opener)
    : state_(std::make_shared<State>(std::move(root), std::move(opener))) {}

const std::filesystem::path& LocalFileEventStore::root() const { return state_->root; }

async::Awaitable<FlowEventEnvelope> LocalFileEventStore::append(std::string run_id, FlowEvent event) {
  return State::locked_blocking(state_,
                                [run_id = std::move(run_id), event = std::move(event)](State& s) mutable {
                                  return s.append(run_id, std::nullopt, std::move(event));
                                });
}

async::Awaitable<FlowEventEnvelope> LocalFileEventStore::append_if_sequence(std::string run_id,
                                                                            std::uint64_t expected_sequence,
                                                                            FlowEvent event) {
  return State::locked_blocking(
      state_, [run_id = std::move(run_id), expected_sequence, event = std::move(event)](State& s) mutable {
        return s.append(run_id, expected_sequence, std::move(event));
      });
}

async::Awaitable<std::vector<FlowEventEnvelope>> LocalFileEventStore::list(std::string run_id) {
  return State::locked_blocking(state_,
                                [run_id = std::move(run_id)](State& s) { return s.list_log(run_id); });
}

async::Awaitable<std::vector<std::string>> LocalFileEventStore::list_run_ids() {
  return State::locked_blocking(state_, [](State& s) { return s.run_ids(); });
}

}  // namespace nyx::flow
