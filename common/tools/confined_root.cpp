/*
 * Gives file access confined to one root directory. The root is opened once, and lookups start
 * from that descriptor through calls that return a negative errno, which the opening methods turn
 * into a ConfinementError; the methods that answer questions about a path return nullopt instead.
 * Writing resolves the final link itself, creates the parents that are missing, fills a temporary
 * file next to the target and renames it into place.
 */
#include "common/tools/confined_root.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "base/fs/os_error.hpp"
#include "base/fs/temp_file_name.hpp"
#include "base/fs/write_all.hpp"
#include "common/tools/cached_open.hpp"
#include "common/tools/path_confinement.hpp"

namespace nyx::common::tools {

namespace {

using Kind = ConfinementError::Kind;

// Writes each NUL as the two characters \0, as a raw one would end the message early when it is
// read as a C string.
std::string shown_with_nul(std::string_view rel) {
  std::string out;
  for (char c : rel) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

const char* kind_of_special(mode_t mode) {
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  return "special file";
}

// "a/b/c" -> ("a/b", "c"); "c" -> (".", "c").
std::pair<std::string, std::string> split_last(const std::vector<std::string>& parts) {
  // Needs at least one part, because of parts.back(); replace_file refuses an empty path before
  // calling.
  std::string parent;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!parent.empty()) parent += '/';
    parent += parts[i];
  }
  return {parent.empty() ? std::string(".") : parent, parts.back()};
}

// The first `n` of `parts` joined by "/"; "." for none.
std::string joined(const std::vector<std::string>& parts, std::size_t n) {
  if (n == 0) return ".";
  std::string out = parts[0];
  for (std::size_t i = 1; i < n; ++i) {
    out += '/';
    out += parts[i];
  }
  return out;
}

// Removes the temporary unless it was renamed into place.
struct PendingTemp {
  // Borrowed, not owned: the directory descriptor has to stay open until this object is destroyed.
  // In replace_file it is declared earlier and therefore closed later.
  int dir;
  std::string name;
  bool placed = false;
  ~PendingTemp() {
    if (!placed) ::unlinkat(dir, name.c_str(), 0);
  }
};

}  // namespace

void refuse_nul_byte(std::string_view path) {
  // The system calls take C strings, so "a\0b" would otherwise be looked up as "a".
  if (path.find('\0') != std::string_view::npos)
    throw ConfinementError(Kind::NulByte, "Path contains a NUL byte: " + shown_with_nul(path));
}

ConfinedRoot::ConfinedRoot(std::filesystem::path root) : path_(std::move(root)) {
  fd_.reset(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd_) {
    // Saved before the message is built, since that may change errno.
    const int err = errno;
    throw ConfinementError(Kind::Resolve, "Failed to resolve path: " + fs::os_error_text(err), err);
  }
  // The path with links resolved, which can differ from path_ when the root was given through a
  // link. Resolved paths are compared with real_, while the text of absolute links is compared
  // with path_.
  real_ = real_path(fd_.get(), ".");
  opens_from_cache_ = opens_without_waiting(fd_.get());
}

std::string ConfinedRoot::display(std::string_view rel) const {
  if (rel.empty() || rel == ".") return path_.native();
  std::string out = path_.native();
  // For a root of "/" no second slash is added.
  if (out.empty() || out.back() != '/') out += '/';
  out += rel;
  return out;
}

// Both branches throw, and callers rely on that: they go on without a return after calling it.
// EXDEV is the code that stands for leaving the root.
void ConfinedRoot::fail_lookup(int err, std::string_view rel) const {
  if (err == EXDEV) throw ConfinementError(Kind::Escapes, fmt::format("Path escapes workspace: {}", rel));
  throw ConfinementError(Kind::Resolve, "Failed to resolve path: " + fs::os_error_text(err), err);
}

fs::UniqueFd ConfinedRoot::open(std::string_view rel, int flags, LinkPolicy links) const {
  refuse_nul_byte(rel);
  const int fd = open_beneath(fd_.get(), rel, flags, 0, links, path_.native());
  if (fd < 0) fail_lookup(-fd, rel);
  return fs::UniqueFd(fd);
}

fs::UniqueFd ConfinedRoot::open_file(std::string_view rel) const {
  refuse_nul_byte(rel);
  const int fd = open_regular_beneath(fd_.get(), rel, LinkPolicy::FollowInside, path_.native());
  if (fd == -EISDIR)
    throw ConfinementError(
        Kind::Read, fmt::format("Failed to read file {}: {}", display(rel), fs::os_error_text(EISDIR)));
  if (fd == -ENXIO) {
    // The refused open does not tell what the object is, so a second lookup finds its type for the
    // message. If that fails, the general wording is used.
    struct stat st {};
    const char* what = stat_beneath(fd_.get(), rel, st, true, LinkPolicy::FollowInside, path_.native()) == 0
                           ? kind_of_special(st.st_mode)
                           : "special file";
    throw ConfinementError(Kind::NotRegular, fmt::format("Not a regular file: {} ({})", display(rel), what));
  }
  if (fd < 0) fail_lookup(-fd, rel);
  return fs::UniqueFd(fd);
}

std::optional<fs::UniqueFd> ConfinedRoot::open_file_cached(std::string_view rel,
                                                           std::uint64_t max_bytes) const {
  if (!opens_from_cache_) return std::nullopt;
  // Any failure gives nullopt, a NUL byte included, so the caller has to fall back to open_file,
  // which reports the reason.
  const int fd = open_regular_cached(fd_.get(), rel, max_bytes);
  if (fd < 0) return std::nullopt;
  return fs::UniqueFd(fd);
}

fs::UniqueFd ConfinedRoot::open_directory(std::string_view rel) const {
  // O_PATH first: it never opens the object itself, so a FIFO cannot block.
  const fs::UniqueFd at = open(rel, O_PATH);
  struct stat st {};
  if (::fstat(at.get(), &st) != 0)
    throw ConfinementError(Kind::Resolve, "Failed to resolve path: " + fs::os_error_text(errno));
  if (!S_ISDIR(st.st_mode))
    throw ConfinementError(Kind::NotDirectory, fmt::format("Not a directory: {}", display(rel)));
  // Opens "." of the descriptor just checked rather than looking up the name again, so the
  // directory read is the one that passed the test.
  fs::UniqueFd dir(::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir)
    throw ConfinementError(
        Kind::Read, fmt::format("Failed to read directory {}: {}", display(rel), fs::os_error_text(errno)));
  return dir;
}

struct stat ConfinedRoot::stat(std::string_view rel, bool follow_last) const {
  refuse_nul_byte(rel);
  struct stat st {};
  if (const int rc = stat_beneath(fd_.get(), rel, st, follow_last, LinkPolicy::FollowInside, path_.native());
      rc < 0)
    fail_lookup(-rc, rel);
  return st;
}

std::optional<std::string> ConfinedRoot::path_of(int fd) {
  std::string buf(4096, '\0');
  const std::string link = fmt::format("/proc/self/fd/{}", fd);
  const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  // A full buffer may mean a truncated path, and a target without a leading slash is not a path (a
  // pipe, for one), so both are refused.
  if (n <= 0 || static_cast<std::size_t>(n) == buf.size() || buf[0] != '/') return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::string ConfinedRoot::real_path(int fd, std::string_view rel) const {
  // The descriptor's own path is preferred. If it can't be read, the name is resolved through
  // realpath, and failing that the unresolved path is given.
  if (auto p = path_of(fd)) return *p;
  char buf[PATH_MAX];
  if (::realpath(display(rel).c_str(), buf) != nullptr) return buf;
  return display(rel);
}

std::optional<std::string> ConfinedRoot::canonical(std::string_view rel) const {
  if (rel.find('\0') != std::string_view::npos) return std::nullopt;
  const int fd = open_beneath(fd_.get(), rel, O_PATH, 0, LinkPolicy::FollowInside, path_.native());
  if (fd < 0) return std::nullopt;
  const fs::UniqueFd f(fd);
  return real_path(fd, rel);
}

std::optional<std::string> ConfinedRoot::relative_to_root(const std::string& abs) const {
  if (abs == real_) return std::string(".");
  // Skips the root and its slash: with real_ "/w", cut is 3 and "/w/a/b" gives "a/b". The root "/"
  // already ends in the slash, so there cut is 1. Matching by components keeps "/wx" from counting
  // as beneath "/w".
  const std::size_t cut = real_ == "/" ? 1 : real_.size() + 1;
  if (!starts_with_components(abs, real_) || abs.size() <= cut) return std::nullopt;
  return abs.substr(cut);
}

std::optional<std::string> ConfinedRoot::reached(std::string_view rel) const {
  if (rel.find('\0') != std::string_view::npos) return std::nullopt;
  // Most paths cross no link, and then reach what they say: one lookup that
  // refuses links tells, whether the file is there or still to be made.
  if (const auto parts = lookup_components(rel); std::find(parts.begin(), parts.end(), "..") == parts.end()) {
    // Any result other than success or ENOENT, such as a refused link, falls through to the full
    // resolution below.
    std::string plain = joined(parts, parts.size());
    const int fd = open_beneath(fd_.get(), plain, O_PATH, 0, LinkPolicy::Refuse, path_.native());
    if (fd >= 0) ::close(fd);
    if (fd >= 0 || fd == -ENOENT) return plain;
  }
  std::string target(rel);
  for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
    const auto parts = lookup_components(target);
    // The nearest ancestor that is there; most often the whole path.
    std::size_t have = parts.size();
    int fd = -ENOENT;
    for (;;) {
      // Drops one trailing part at a time: for "a/b/c" with just "a" present, have goes from 3 to
      // 1. At 0 the root itself is tried.
      fd = open_beneath(fd_.get(), joined(parts, have), O_PATH, 0, LinkPolicy::FollowInside, path_.native());
      if (fd != -ENOENT || have == 0) break;
      --have;
    }
    if (fd < 0) return std::nullopt;
    const fs::UniqueFd at(fd);
    // Resolving the ancestor replaces links already crossed with where they lead, relative to the
    // root.
    std::optional<std::string> base = relative_to_root(real_path(fd, joined(parts, have)));
    if (!base || have == parts.size()) return base;
    std::string link;
    if (read_link_at(fd, parts[have], link)) {
      // A dangling link: a write goes where it points.
      if (!link.starts_with('/')) {
        // Relative to the directory holding the link: for "a/l/x" with l pointing to "../n",
        // target becomes "a/../n" and, with the rest added below, "a/../n/x". The next round
        // resolves it from the root.
        target = joined(parts, have) + "/" + link;
      } else if (starts_with_components(link, path_.native())) {
        target = link.substr(std::min(link.size(), path_.native().size()));
      } else {
        return std::nullopt;
      }
      for (std::size_t i = have + 1; i < parts.size(); ++i) target += "/" + parts[i];
      continue;
    }
    // What follows is still to be made, as written.
    std::string out = *base == "." ? std::string() : *base + "/";
    // With "l" a link to "a", the path "l/n/f" gives "a/n/f" when n does not exist. A ".." behind
    // a missing directory can't be resolved, so it gives no answer.
    for (std::size_t i = have; i < parts.size(); ++i) {
      if (parts[i] == "..") return std::nullopt;
      out += parts[i];
      if (i + 1 < parts.size()) out += '/';
    }
    return out;
  }
  return std::nullopt;
}

// Returns a descriptor of the parent, making the levels that are missing. It is opened with
// O_PATH, so it serves as a base for the *at calls, not for reading the directory. Escapes are
// reported as such, and other failures as a failure to create parents.
fs::UniqueFd ConfinedRoot::open_parent_creating(const std::string& parent, std::string_view rel) const {
  const auto fail_create = [&](int err) {
    return ConfinementError(Kind::CreateParents, fmt::format("Failed to create parent directories for {}: {}",
                                                             display(rel), fs::os_error_text(err)));
  };
  int fd = open_beneath(fd_.get(), parent, O_PATH | O_DIRECTORY, 0, LinkPolicy::FollowInside, path_.native());
  if (fd >= 0) return fs::UniqueFd(fd);
  if (fd == -EXDEV) fail_lookup(EXDEV, rel);
  if (fd != -ENOENT) throw fail_create(-fd);
  // Made one level at a time, each inside a directory already held beneath
  // the root, so a link swapped in on the way is never created through.
  const auto parts = lookup_components(parent);
  fs::UniqueFd here;
  std::string prefix;
  for (const auto& part : parts) {
    if (!prefix.empty()) prefix += '/';
    prefix += part;
    fd = open_beneath(fd_.get(), prefix, O_PATH | O_DIRECTORY, 0, LinkPolicy::FollowInside, path_.native());
    if (fd == -ENOENT) {
      const int in = here ? here.get() : fd_.get();
      // EEXIST is accepted because another process may have made the directory meanwhile. It is
      // also what a dangling link gives; the second open then fails with ENOENT if the link points
      // inside the root, and nothing is created through it.
      if (::mkdirat(in, part.c_str(), 0777) != 0 && errno != EEXIST) throw fail_create(errno);
      fd = open_beneath(fd_.get(), prefix, O_PATH | O_DIRECTORY, 0, LinkPolicy::FollowInside, path_.native());
    }
    if (fd == -EXDEV) fail_lookup(EXDEV, rel);
    if (fd < 0) throw fail_create(-fd);
    // This level becomes the base for creating the next one.
    here.reset(fd);
  }
  return here;
}

void ConfinedRoot::replace_file(std::string_view rel, std::string_view data) const {
  refuse_nul_byte(rel);
  const auto fail_write = [&](int err) {
    return ConfinementError(Kind::Write,
                            fmt::format("Failed to write file {}: {}", display(rel), fs::os_error_text(err)));
  };
  std::string target(rel);
  fs::UniqueFd dir;
  std::string name;
  // Follows a link in the last position by hand, so that the file it points to is replaced and the
  // link stays. Each round opens the parent again from the root, so a link's target is confined
  // like the original path. After kMaxLinkHops links, one more gives ELOOP.
  for (int hops = 0;; ++hops) {
    const auto parts = lookup_components(target);
    // The root has no parent inside the root.
    if (parts.empty()) fail_lookup(EXDEV, rel);
    if (parts.back() == "..") throw fail_write(EISDIR);
    std::string parent;
    std::tie(parent, name) = split_last(parts);
    dir = open_parent_creating(parent, rel);
    std::string link(256, '\0');
    const ssize_t n = ::readlinkat(dir.get(), name.c_str(), link.data(), link.size());
    if (n < 0) break;  // not a link (or nothing there): the name itself is replaced
    if (hops == kMaxLinkHops) throw fail_write(ELOOP);
    // A filled buffer can't be told from a cut-off target, so targets of 256 bytes or more are
    // refused.
    if (static_cast<std::size_t>(n) == link.size()) throw fail_write(ENAMETOOLONG);
    link.resize(static_cast<std::size_t>(n));
    if (!link.starts_with('/')) {
      target = parent + "/" + link;
    } else if (starts_with_components(link, path_.native())) {
      // Cuts the root off the front: with path_ "/w", a link to "/w/x" becomes "/x", which the
      // next round looks up beneath the root.
      target = link.substr(std::min(link.size(), path_.native().size()));
    } else {
      fail_lookup(EXDEV, rel);
    }
  }

  struct stat existing {};
  // Looks at the name itself without following it, as the loop ended on something that was not a
  // link. A link put there since then is let through, and the rename replaces the link, not its
  // target.
  const bool replacing = ::fstatat(dir.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (replacing && S_ISDIR(existing.st_mode)) throw fail_write(EISDIR);
  if (replacing && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
    throw ConfinementError(Kind::NotRegular, fmt::format("Not a regular file: {} ({})", display(rel),
                                                         kind_of_special(existing.st_mode)));

  // In the same directory as the target, so the rename stays within one file system and replaces
  // the name in a single step; readers see the old content or the new.
  PendingTemp temp{dir.get(), fs::temp_name_for(name)};
  fs::UniqueFd out(
      ::openat(dir.get(), temp.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  // With O_EXCL a failure can mean that the name belongs to someone else's file, which the
  // destructor of temp must not remove.
  if (!out) {
    temp.placed = true;  // nothing was made
    throw fail_write(errno);
  }
  // The mode given at creation is reduced by the umask, so the permissions of the replaced file
  // are set explicitly. A new file keeps the mode from creation.
  if (replacing && S_ISREG(existing.st_mode) && ::fchmod(out.get(), existing.st_mode & 07777) != 0)
    throw fail_write(errno);
  if (const int err = fs::write_all(out.get(), data)) throw fail_write(err);
  // Closed by hand because a delayed write error may first appear here, and it has to stop the
  // rename. release() gives up ownership, so the descriptor is not closed twice.
  if (::close(out.release()) != 0) throw fail_write(errno);
  if (::renameat(dir.get(), temp.name.c_str(), dir.get(), name.c_str()) != 0) throw fail_write(errno);
  // From here the temporary name no longer exists, so the destructor has nothing to remove. On the
  // failures above it deletes the partial file and the old one stays untouched.
  temp.placed = true;
}

}  // namespace nyx::common::tools
