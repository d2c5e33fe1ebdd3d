#pragma once

#include <sys/types.h>

#include <cstddef>
#include <exception>

namespace nyx::workspace {

// Whether a read of a workspace file may wait on the disk. With Never every
// read takes only what the kernel already holds (for a worker thread): where
// it would have to wait, or the file cannot be read that way, ReadWouldWait
// is thrown and the caller reads the file again from its start, off its
// worker.
enum class ReadWait { Allowed, Never };

struct ReadWouldWait : std::exception {
  const char* what() const noexcept override { return "the read would wait"; }
};

// read(2) of at most `size` bytes at the file's offset, as `wait` allows:
// the count, or -1 with errno (EINTR included). Throws ReadWouldWait.
ssize_t read_some(int fd, char* into, std::size_t size, ReadWait wait);

}  // namespace nyx::workspace
