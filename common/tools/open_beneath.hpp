#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// Opening a path beneath a directory descriptor so that the result can never
// lie outside it, whatever is swapped into the tree meanwhile: every step of
// the lookup is taken from a descriptor, never from a path checked earlier.
namespace nyx::common::tools {

// Links followed in one lookup at most, as the kernel's own limit.
inline constexpr int kMaxLinkHops = 40;

enum class LinkPolicy {
  // Symbolic links are followed while they stay beneath the directory; a
  // link with an absolute target, or one that climbs out, is refused.
  FollowInside,
  // No symbolic link is followed, in any component.
  Refuse,
};

// The steps a lookup of `path` takes, in order: empty components and "."
// dropped, ".." kept.
std::vector<std::string> lookup_components(std::string_view path);

// The target of the link `name` in `dir` into `target`; false when it is no
// link, cannot be read, or is longer than a path may be (ENAMETOOLONG).
bool read_link_at(int dir, const std::string& name, std::string& target);

// Opens `path` (relative; "" and "." are the directory itself) beneath
// `dirfd` with open(2) `flags` (O_CLOEXEC is added) and `mode`. Returns the
// new descriptor, or -errno: EXDEV when the path leads out of `dirfd` (by
// "..", an absolute path or a link), ELOOP for a link refused by `links` or
// too many links, EINVAL for a NUL byte in `path`. Uses openat2(2) with
// RESOLVE_BENEATH, and the walk below where the kernel lacks it.
// `dir_path`, when given, is the canonical path of `dirfd`: a link whose
// absolute target lies under it is followed too, from `dirfd` (the kernel
// refuses every absolute target; the walk then takes over).
int open_beneath(int dirfd, std::string_view path, int flags, mode_t mode = 0,
                 LinkPolicy links = LinkPolicy::FollowInside, std::string_view dir_path = {});

// A regular file beneath `dirfd` opened for reading, without ever blocking
// on a special file: the descriptor (O_NONBLOCK, which a regular file
// ignores), or -errno: EISDIR for a directory, ENXIO for a FIFO, socket or
// device, or a failure of the lookup.
// With LinkPolicy::Refuse a link at the end is refused too.
int open_regular_beneath(int dirfd, std::string_view path, LinkPolicy links = LinkPolicy::FollowInside,
                         std::string_view dir_path = {});

// The status of `path` beneath `dirfd` into `st`: 0 or -errno. With
// `follow_last` false a link at the end is itself described.
int stat_beneath(int dirfd, std::string_view path, struct stat& st, bool follow_last = true,
                 LinkPolicy links = LinkPolicy::FollowInside, std::string_view dir_path = {});

// The same outcome by a walk one component at a time: openat with
// O_NOFOLLOW from the descriptor reached so far, links read with readlinkat
// and followed by hand, at most 40 of them.
int open_beneath_by_walk(int dirfd, std::string_view path, int flags, mode_t mode, LinkPolicy links,
                         std::string_view dir_path = {});

}  // namespace nyx::common::tools
