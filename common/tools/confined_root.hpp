#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fs/unique_fd.hpp"
#include "common/tools/open_beneath.hpp"

// File access of a local workspace held to its root by a descriptor: the
// root is opened once, every path is looked up beneath that descriptor (links
// inside the root followed, none out of it), and what was looked up is what
// gets read, listed or replaced; nothing is checked by name and then reopened.
namespace nyx::common::tools {

// Why a workspace path could not be used. The message names the path as
// the caller gave it for Escapes, NulByte and Resolve, and as the absolute
// local path (root joined with it) otherwise.
class ConfinementError : public Error {
 public:
  enum class Kind {
    Escapes,        // "Path escapes workspace: {path}"
    NulByte,        // "Path contains a NUL byte: {path, NUL shown as \0}"
    NotRegular,     // "Not a regular file: {abs} ({what it is})"
    NotDirectory,   // "Not a directory: {abs}"
    Resolve,        // "Failed to resolve path: {os error}"
    Read,           // "Failed to read file {abs}: {os error}"
    CreateParents,  // "Failed to create parent directories for {abs}: {os error}"
    Write,          // "Failed to write file {abs}: {os error}"
  };
  ConfinementError(Kind kind, std::string message, int os_error = 0)
      : Error(std::move(message)), kind_(kind), os_error_(os_error) {}
  Kind kind() const { return kind_; }
  // The system's error number behind the failure, 0 when none.
  int os_error() const { return os_error_; }

 private:
  Kind kind_;
  int os_error_;
};

// Throws ConfinementError NulByte when `path` holds a NUL byte: the
// system's calls would end the path there and name another file.
void refuse_nul_byte(std::string_view path);

class ConfinedRoot {
 public:
  // Opens the directory `root`; throws ConfinementError Resolve when it
  // cannot (missing, not a directory, no permission).
  explicit ConfinedRoot(std::filesystem::path root);

  const std::filesystem::path& path() const { return path_; }
  // An O_PATH descriptor of the root, for *at calls and fchdir; owned here.
  int fd() const { return fd_.get(); }
  // The root joined with `rel` ("." is the root itself), as messages show it.
  std::string display(std::string_view rel) const;

  // `rel` opened beneath the root with open(2) `flags`. Throws
  // ConfinementError Escapes, NulByte or Resolve.
  fs::UniqueFd open(std::string_view rel, int flags, LinkPolicy links = LinkPolicy::FollowInside) const;

  // A regular file opened for reading (blocking reads). A FIFO, socket or
  // device is refused without ever blocking (NotRegular); a directory gives
  // Read "Is a directory".
  fs::UniqueFd open_file(std::string_view rel) const;

  // The file open_file() would open, of at most `max_bytes`, but only where
  // opening it cannot wait on a disk or a peer (see cached_open.hpp), so that
  // a worker thread may do it; nothing otherwise, and never an error: the
  // caller then uses open_file(), which says why it fails.
  std::optional<fs::UniqueFd> open_file_cached(std::string_view rel, std::uint64_t max_bytes) const;
  // Whether open_file_cached() can give anything at all here.
  bool opens_from_cache() const { return opens_from_cache_; }

  // A directory opened for reading its entries; anything else is
  // NotDirectory.
  fs::UniqueFd open_directory(std::string_view rel) const;

  // Status of `rel`; with `follow_last` false a link at the end is itself
  // described. Throws like open().
  struct stat stat(std::string_view rel, bool follow_last = true) const;

  // The canonical absolute path of `rel` (links inside the root resolved),
  // found from its descriptor; nothing when it is missing or leads out.
  std::optional<std::string> canonical(std::string_view rel) const;
  // Where `rel` leads, relative to the root ("." for the root itself): links
  // inside the root followed as open() follows them, a dangling link at the
  // end as replace_file() follows it, and a missing tail kept as written after
  // the nearest ancestor that is there. Nothing when it leads out, loops or
  // cannot be looked up. For judging a path by the file it names; the answer
  // may change before the path is used.
  std::optional<std::string> reached(std::string_view rel) const;
  // The canonical absolute path of what `fd` is open on.
  static std::optional<std::string> path_of(int fd);
  // That of `fd`, opened beneath the root at `rel`; without /proc, as the C
  // library resolves `rel`, or `rel` joined to the root.
  std::string real_path(int fd, std::string_view rel) const;

  // Replaces or creates the file `rel` with `data`: missing parents are made
  // one by one from the root, a link at the end is followed while it stays
  // inside, and the bytes go to a temporary file in the confined parent that
  // is then renamed over the name there. A replaced file keeps its mode.
  // Refuses the root itself and anything leaving it (Escapes) before
  // anything is created, and a directory or special file at the end.
  void replace_file(std::string_view rel, std::string_view data) const;

 private:
  fs::UniqueFd open_parent_creating(const std::string& parent, std::string_view rel) const;
  [[noreturn]] void fail_lookup(int err, std::string_view rel) const;
  // `abs` relative to the root's canonical path; nothing when outside it.
  std::optional<std::string> relative_to_root(const std::string& abs) const;

  std::filesystem::path path_;
  fs::UniqueFd fd_;
  std::string real_;  // the root's canonical path
  bool opens_from_cache_ = false;
};

}  // namespace nyx::common::tools
