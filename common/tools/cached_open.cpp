#include "common/tools/cached_open.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "base/fs/unique_fd.hpp"

namespace nyx::common::tools {

namespace {

// Off for good once the kernel refuses cached lookups (before Linux 5.12).
std::atomic<bool> have_cached_lookups{true};

}  // namespace

bool opens_without_waiting(int dirfd) {
  struct statfs st {};
  if (::fstatfs(dirfd, &st) != 0) return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC: return true;
    default: return false;
  }
}

int open_regular_cached(int dirfd, std::string_view path, std::uint64_t max_bytes) {
  if (!have_cached_lookups.load(std::memory_order_relaxed)) return -EAGAIN;
  if (path.find('\0') != std::string_view::npos) return -EAGAIN;
  const std::string p = path.empty() ? std::string(".") : std::string(path);
  // O_PATH first: it never calls the object's own open, which for a device
  // may wait on the hardware; the file is opened only once it is known to
  // be a small regular one.
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  // No mount crossed: the file lies on the file system the caller checked.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV | RESOLVE_CACHED;
  const long at = ::syscall(SYS_openat2, dirfd, p.c_str(), &how, sizeof how);
  if (at < 0) {
    // With O_PATH nothing but an unknown resolve flag gives EINVAL.
    if (errno == EINVAL || errno == ENOSYS) have_cached_lookups.store(false, std::memory_order_relaxed);
    return -EAGAIN;
  }
  const fs::UniqueFd found(static_cast<int>(at));
  // The cached status only: a fresh one may have to ask the file system.
  struct statx st {};
  const bool small_regular =
      ::statx(found.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_SIZE, &st) == 0 &&
      (st.stx_mask & (STATX_TYPE | STATX_SIZE)) == (STATX_TYPE | STATX_SIZE) && S_ISREG(st.stx_mode) &&
      st.stx_size <= max_bytes;
  if (!small_regular) return -EAGAIN;
  // Through the descriptor, so the file opened is the one just checked.
  const std::string link = fmt::format("/proc/self/fd/{}", found.get());
  const int fd = ::open(link.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  return fd >= 0 ? fd : -EAGAIN;
}

}  // namespace nyx::common::tools
