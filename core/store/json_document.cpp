/*
 * Reads, replaces and deletes whole files for the store, moving the blocking work off the calling
 * coroutine through async::spawn_blocking. The lambdas borrow the coroutine's parameters, which
 * are taken by value so that they live in its frame until the awaited work ends. Failures are
 * rethrown with the caller's label, keeping the lower-level error as the cause.
 */
#include "core/store/json_document.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/fs/atomic_write.hpp"
#include "base/fs/directories.hpp"
#include "base/fs/os_error.hpp"
#include "base/fs/unique_fd.hpp"

namespace nyx::store {

namespace {

// Caps both the initial reservation and the size of a single read.
constexpr std::size_t kInitialReadBuffer = 1'048'576;

Error os_error(int err) { return Error(fs::os_error_text(err)); }

}  // namespace

// A dangling symlink counts as present, so the remove functions still reach it.
bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

boost::asio::awaitable<void> write_document(std::filesystem::path path, std::string text, std::string label,
                                            std::uint64_t limit) {
  if (text.size() > limit) {
    throw Error(
        fmt::format("Refusing to write {}: {} bytes exceeds the {} byte limit", label, text.size(), limit));
  }
  co_await async::spawn_blocking([&] {
    // A bare file name has no parent, so there is nothing to create.
    if (path.has_parent_path()) {
      try {
        fs::create_dir_all(path.parent_path(), kStoreDirMode);
      } catch (const Error& e) {
        throw Error(fmt::format("Failed to create directory: {}", path.parent_path().string()), e);
      }
    }
    try {
      fs::write_file_atomic(path, text, fs::Durability::synced, kDocumentMode);
    } catch (const Error& e) {
      throw Error(fmt::format("Failed to write {}", label), e);
    }
  });
}

boost::asio::awaitable<std::string> read_json_document(std::filesystem::path path, std::string label,
                                                       std::uint64_t limit) {
  co_return co_await async::spawn_blocking([&] {
    fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw Error(fmt::format("Failed to open {}: {}", label, path.string()), os_error(errno));
    struct stat st {};
    // Asks the open descriptor, not the path, so the size belongs to the file being read even if a
    // rename replaces the path meanwhile.
    if (::fstat(fd.get(), &st) != 0) {
      throw Error(fmt::format("Failed to inspect {}: {}", label, path.string()), os_error(errno));
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > limit) {
      throw Error(fmt::format("Refusing to read {} from {}: {} bytes exceeds the {} byte limit", label,
                              path.string(), size, limit));
    }
    // A lying or growing size costs no large allocation up front; one byte
    // past the limit is enough to tell that the file grew.
    std::string bytes;
    bytes.reserve(std::min<std::uint64_t>(size, kInitialReadBuffer));
    const std::uint64_t cap = limit + 1;
    // A reported size of 100 gives a 4096-byte chunk, 10,000 gives 10,001, and anything from 1 MiB
    // up gives 1 MiB.
    std::string chunk(std::min<std::uint64_t>(std::max<std::uint64_t>(size + 1, 4096), kInitialReadBuffer),
                      '\0');
    while (bytes.size() < cap) {
      // With a limit of 10 the cap is 11, so after 8 bytes at most 3 more are requested.
      const auto want = std::min<std::uint64_t>(chunk.size(), cap - bytes.size());
      const ssize_t n = ::read(fd.get(), chunk.data(), want);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw Error(fmt::format("Failed to read {}: {}", label, path.string()), os_error(errno));
      }
      if (n == 0) break;
      bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    // Reached when the file grew after the size check; exactly limit bytes still passes.
    if (bytes.size() > limit) {
      throw Error(fmt::format("Refusing to read {} from {}: document exceeds the {} byte limit", label,
                              path.string(), limit));
    }
    return bytes;
  });
}

boost::asio::awaitable<void> remove_file_if_exists(std::filesystem::path path, std::string label) {
  if (!path_exists(path)) co_return;
  co_await async::spawn_blocking([&] {
    // The file may vanish between the check and the unlink, which still counts as success.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      throw Error(fmt::format("Failed to delete {}: {}", label, path.string()), os_error(errno));
    }
  });
}

boost::asio::awaitable<void> remove_dir_if_exists(std::filesystem::path path, std::string label) {
  if (!path_exists(path)) co_return;
  co_await async::spawn_blocking([&] {
    std::error_code ec;
    // A path that is already gone sets no error here, so ENOENT needs no special case.
    std::filesystem::remove_all(path, ec);
    if (ec) throw Error(fmt::format("Failed to delete {}: {}", label, path.string()), os_error(ec.value()));
  });
}

}  // namespace nyx::store
