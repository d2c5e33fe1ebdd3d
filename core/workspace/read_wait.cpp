#include "core/workspace/read_wait.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace nyx::workspace {

ssize_t read_some(int fd, char* into, std::size_t size, ReadWait wait, std::uint64_t read_before) {
  if (wait == ReadWait::Allowed) return ::read(fd, into, size);
  if (read_before > kMostReadWithoutWaiting) throw ReadWouldWait();
  iovec to{into, size};
  const ssize_t n = ::preadv2(fd, &to, 1, -1, RWF_NOWAIT);
  // EAGAIN: not all in the cache; the others: not a file this can read.
  if (n < 0 && (errno == EAGAIN || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS))
    throw ReadWouldWait();
  return n;
}

}  // namespace nyx::workspace
