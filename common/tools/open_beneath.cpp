#include "common/tools/open_beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "base/fs/unique_fd.hpp"
#include "common/tools/path_confinement.hpp"

namespace nyx::common::tools {

namespace {

// openat2 gives up with EAGAIN when a rename races a ".." step; a few tries
// always get through unless the tree is being churned on purpose.
constexpr int kRaceRetries = 128;

std::atomic<bool> have_openat2{true};

bool is_link_fd(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

bool read_link_at(int dir, const std::string& name, std::string& target) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      target = std::move(buf);
      return true;
    }
    // No lookup can follow a target that does not fit in a path.
    if (buf.size() >= PATH_MAX) {
      errno = ENAMETOOLONG;
      return false;
    }
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> lookup_components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    if (!seg.empty() && seg != ".") out.emplace_back(seg);
    start = end + 1;
  }
  return out;
}

int open_beneath_by_walk(int dirfd, std::string_view path, int flags, mode_t mode, LinkPolicy links,
                         std::string_view dir_path) {
  if (path.find('\0') != std::string_view::npos) return -EINVAL;
  if (path.starts_with('/')) return -EXDEV;
  flags |= O_CLOEXEC;
  const bool caller_nofollow = (flags & O_NOFOLLOW) != 0;
  std::vector<fs::UniqueFd> entered;  // directories below dirfd, innermost last
  const auto here = [&] { return entered.empty() ? dirfd : entered.back().get(); };
  const auto parts = lookup_components(path);
  std::deque<std::string> todo(parts.begin(), parts.end());
  int hops = 0;

  // Follows the link `name` of the current directory: 0, or why not. An
  // entry that is no link (any more: it changed since the open) is looked
  // up again, within the same bound as links.
  const auto follow = [&](const std::string& name, int err_if_not_link) -> int {
    if (++hops > kMaxLinkHops) return ELOOP;
    std::string target;
    if (!read_link_at(here(), name, target)) {
      if (errno != EINVAL) return err_if_not_link;
      struct stat st {};
      const bool changed = ::fstatat(here(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                           (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode));
      if (err_if_not_link != ELOOP && !changed) return err_if_not_link;
      todo.push_front(name);
      return 0;
    }
    if (links == LinkPolicy::Refuse) return ELOOP;
    if (target.starts_with('/')) {
      // Inside after all: go on from the top, by descriptor.
      if (dir_path.empty() || !starts_with_components(target, dir_path)) return EXDEV;
      entered.clear();
      const std::size_t base = lookup_components(dir_path).size();
      const auto all = lookup_components(target);
      todo.insert(todo.begin(), all.begin() + static_cast<std::ptrdiff_t>(base), all.end());
      return 0;
    }
    const auto more = lookup_components(target);
    todo.insert(todo.begin(), more.begin(), more.end());
    return 0;
  };

  while (!todo.empty()) {
    const std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == "..") {
      if (entered.empty()) return -EXDEV;
      entered.pop_back();
      continue;
    }
    if (!todo.empty()) {
      const int fd = ::openat(here(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        entered.emplace_back(fd);
        continue;
      }
      const int err = errno;
      if (err != ELOOP && err != ENOTDIR) return -err;
      if (const int why = follow(name, err)) return -why;
      continue;
    }
    const int fd = ::openat(here(), name.c_str(), flags | O_NOFOLLOW, mode);
    if (fd >= 0) {
      // O_PATH with O_NOFOLLOW opens a link itself instead of failing.
      if (caller_nofollow || (flags & O_PATH) == 0 || !is_link_fd(fd)) return fd;
      ::close(fd);
      if (const int why = follow(name, ELOOP)) return -why;
      continue;
    }
    const int err = errno;
    if (caller_nofollow || (err != ELOOP && err != ENOTDIR)) return -err;
    if (const int why = follow(name, err)) return -why;
  }
  const int fd = ::openat(here(), ".", flags, mode);
  return fd >= 0 ? fd : -errno;
}

int open_beneath(int dirfd, std::string_view path, int flags, mode_t mode, LinkPolicy links,
                 std::string_view dir_path) {
  if (path.find('\0') != std::string_view::npos) return -EINVAL;
  if (have_openat2.load(std::memory_order_relaxed)) {
    const std::string p = path.empty() ? std::string(".") : std::string(path);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve =
        RESOLVE_BENEATH | (links == LinkPolicy::Refuse ? RESOLVE_NO_SYMLINKS : RESOLVE_NO_MAGICLINKS);
    for (int attempt = 0; attempt < kRaceRetries; ++attempt) {
      const long fd = ::syscall(SYS_openat2, dirfd, p.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EAGAIN || errno == EINTR) continue;
      // Perhaps a link with an absolute target inside: the walk can tell.
      if (errno == EXDEV && !dir_path.empty() && links == LinkPolicy::FollowInside)
        return open_beneath_by_walk(dirfd, path, flags, mode, links, dir_path);
      if (errno != ENOSYS) return -errno;
      have_openat2.store(false, std::memory_order_relaxed);
      break;
    }
    if (have_openat2.load(std::memory_order_relaxed)) return -EAGAIN;
  }
  return open_beneath_by_walk(dirfd, path, flags, mode, links, dir_path);
}

}  // namespace nyx::common::tools

namespace nyx::common::tools {

int open_regular_beneath(int dirfd, std::string_view path, LinkPolicy links, std::string_view dir_path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | (links == LinkPolicy::Refuse ? O_NOFOLLOW : 0);
  const int fd = open_beneath(dirfd, path, flags, 0, links, dir_path);
  if (fd < 0) return fd;
  struct stat st {};
  const int err = ::fstat(fd, &st) != 0  ? errno
                  : S_ISDIR(st.st_mode)  ? EISDIR
                  : !S_ISREG(st.st_mode) ? ENXIO
                                         : 0;
  if (err != 0) {
    ::close(fd);
    return -err;
  }
  // O_NONBLOCK stays: it means nothing for a regular file's reads, and a
  // search opens one per file.
  return fd;
}

int stat_beneath(int dirfd, std::string_view path, struct stat& st, bool follow_last, LinkPolicy links,
                 std::string_view dir_path) {
  const int fd = open_beneath(dirfd, path, O_PATH | (follow_last ? 0 : O_NOFOLLOW), 0, links, dir_path);
  if (fd < 0) return fd;
  const int rc = ::fstat(fd, &st) == 0 ? 0 : -errno;
  ::close(fd);
  return rc;
}

}  // namespace nyx::common::tools
