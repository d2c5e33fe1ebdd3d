#pragma once

#include <cstdint>
#include <string_view>

// Opening a file for reading only from what the kernel already holds, so
// that a worker thread may do it without waiting on a disk or a peer. Where
// that cannot be done the caller opens the file the usual way, off its
// worker.
namespace nyx::common::tools {

// Whether opens beneath `dirfd` can be served from the kernel's caches at
// all: its file system is a local disk's, whose opens never call out to a
// server or a user-space daemon (NFS, FUSE and the like do; so may an
// overlay, whose lower layers can be any of them).
bool opens_without_waiting(int dirfd);

// A regular file of at most `max_bytes` beneath `dirfd` (on a file system
// opens_without_waiting() accepts), opened for reading as
// open_regular_beneath() opens it, but only if every name of the lookup is in
// the kernel's caches and on `dirfd`'s own mount; its size is taken from the
// cached status. Returns the descriptor, or -EAGAIN when that cannot be done:
// a name to read from disk, a mount or an absolute link on the way, a kernel
// without cached lookups, anything but a small regular file, any failure.
// The caller then opens it with open_regular_beneath(), which also says why
// it fails.
int open_regular_cached(int dirfd, std::string_view path, std::uint64_t max_bytes);

}  // namespace nyx::common::tools
