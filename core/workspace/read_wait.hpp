#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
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

// The most a read that must not wait takes of one file: a file that grows
// past it while it is read is read again off the worker, which must not
// spend long on one read.
inline constexpr std::uint64_t kMostReadWithoutWaiting = 64ull << 10;

// read(2) of at most `size` bytes at the file's offset, as `wait` allows,
// `read_before` bytes of the file having been read already: the count, or
// -1 with errno (EINTR included). Throws ReadWouldWait, with Never also once
// more than kMostReadWithoutWaiting bytes have been read.
ssize_t read_some(int fd, char* into, std::size_t size, ReadWait wait, std::uint64_t read_before);

}  // namespace nyx::workspace
