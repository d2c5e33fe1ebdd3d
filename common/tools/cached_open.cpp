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
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC: return true;
    default: return false;
  }
}

int open_regular_cached(int dirfd, std::string_view path, std::uint64_t max_bytes) {
  if (!have_cached_lookups.load(std::memory_order_relaxed)) return -EAGAIN;
  if (path.find('\0') != std::string_view::npos) return -EAGAIN;
  const std::string p = path.empty() ? std::string(".") : std::string(path);
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // No mount crossed: the file lies on the file system the caller checked.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV | RESOLVE_CACHED;
  const long fd = ::syscall(SYS_openat2, dirfd, p.c_str(), &how, sizeof how);
  if (fd < 0) {
    if (errno == EINVAL || errno == ENOSYS) have_cached_lookups.store(false, std::memory_order_relaxed);
    return -EAGAIN;
  }
  // The cached status only: a fresh one may have to ask the file system.
  struct statx st {};
  const bool small_regular = ::statx(static_cast<int>(fd), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
                                     STATX_TYPE | STATX_SIZE, &st) == 0 &&
                             (st.stx_mask & (STATX_TYPE | STATX_SIZE)) == (STATX_TYPE | STATX_SIZE) &&
                             S_ISREG(st.stx_mode) && st.stx_size <= max_bytes;
  if (!small_regular) {
    ::close(static_cast<int>(fd));
    return -EAGAIN;
  }
  return static_cast<int>(fd);
}

}  // namespace nyx::common::tools
