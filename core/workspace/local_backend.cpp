/*
 * Turns caller-supplied paths into workspace paths, and reads, writes and lists what they name
 * beneath one root directory. normalize yields the WorkspacePath that an operation later looks up
 * through a ConfinedRoot. The two reads first try the calling thread with data that needs no
 * waiting, then fall back to a job on the blocking pool; writes and listings go straight to the
 * pool. A job carries copies of the root's path, the shared opened root and its arguments, so it
 * touches no member of the backend. Confinement failures inside a job reach the caller as
 * WorkspaceError.
 */
#include "core/workspace/local_backend.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/fs/os_error.hpp"
#include "base/fs/unique_fd.hpp"
#include "base/log.hpp"
#include "base/numeric/saturating.hpp"
#include "base/text/lossy_decode.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"
#include "common/tools/confined_root.hpp"
#include "common/tools/path_confinement.hpp"
#include "common/tools/relative_path.hpp"
#include "core/error/workspace_error.hpp"
#include "core/workspace/capped_line_reader.hpp"
#include "core/workspace/local_paths.hpp"
#include "core/workspace/read_wait.hpp"

namespace nyx::workspace {

namespace confine = common::tools;

namespace {

constexpr std::string_view kLogTarget = "nyx_code_core::workspace::local";
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// The comparison goes by whole components, not characters: with root /tmp/w, the path /tmp/wx/y is
// outside although its text begins with the root's.
bool under_root(const std::filesystem::path& p, const std::filesystem::path& root) {
  return confine::starts_with_components(p.native(), root.native());
}

// A wrong kind of path or entry is the caller's to mend; the rest is the backend's.
WorkspaceError workspace_error(const confine::ConfinementError& e) {
  using Kind = confine::ConfinementError::Kind;
  // A kind not named here, including one added later, is reported as a backend failure.
  switch (e.kind()) {
    case Kind::NulByte:
    case Kind::NotRegular:
    case Kind::NotDirectory: return WorkspaceError::invalid_argument(e.what());
    default: return WorkspaceError::backend(e.message());
  }
}

// Runs `op`, turning confinement failures into WorkspaceError.
template <class F>
auto confined(F&& op) {
  // A WorkspaceError that the operation throws itself, such as the one for a file that is too
  // large, passes through unchanged.
  try {
    return op();
  } catch (const confine::ConfinementError& e) {
    throw workspace_error(e);
  }
}

// Reads until end of file instead of trusting the size from fstat, which serves only as an early
// check and a reservation. The descriptor stays the caller's to close. Under ReadWait::Never a
// ReadWouldWait may leave this function, and read_cached turns it into a fallback.
std::string read_whole_text(const confine::ConfinedRoot& root, int fd, const WorkspacePath& path,
                            ReadWait wait) {
  const auto failed = [&](const std::string& why) {
    return WorkspaceError::backend(
        fmt::format("Failed to read file {}: {}", root.display(path.as_str()), why));
  };
  const auto too_large = [&] {
    return failed(fmt::format("file is larger than {} bytes", LocalWorkspaceBackend::kMaxWholeReadBytes));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw failed(fs::os_error_text(errno));
  // This has to come before the reserve, or a sparse file with a huge nominal size would cause a
  // huge allocation. A file of exactly 268435456 bytes still passes; one byte more is refused.
  if (static_cast<std::uint64_t>(st.st_size) > LocalWorkspaceBackend::kMaxWholeReadBytes) throw too_large();
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 65536> buf;
  for (;;) {
    const ssize_t n = read_some(fd, buf.data(), buf.size(), wait, out.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw failed(fs::os_error_text(errno));
    }
    // The file may grow while it is read.
    if (out.size() + static_cast<std::size_t>(n) > LocalWorkspaceBackend::kMaxWholeReadBytes)
      throw too_large();
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  // The check waits for the complete text because a multi-byte character can straddle two
  // 65536-byte reads, and checking each piece would reject valid files.
  if (!text::is_valid_utf8(out)) throw failed(std::string(kInvalidUtf8));
  return out;
}

std::string read_whole_text(const confine::ConfinedRoot& root, const WorkspacePath& path) {
  const fs::UniqueFd f = root.open_file(path.as_str());
  return read_whole_text(root, f.get(), path, ReadWait::Allowed);
}

// Entries keep the order in which the system lists them, so a caller that needs a stable order
// must sort. A name that is not valid UTF-8 is converted lossily and may then no longer lead back
// to its entry.
std::vector<WorkspaceDirEntry> list_directory(const confine::ConfinedRoot& root, const WorkspacePath& path) {
  fs::UniqueFd fd = root.open_directory(path.as_str());
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) {
    throw WorkspaceError::backend(fmt::format("Failed to read directory {}: {}", root.display(path.as_str()),
                                              fs::os_error_text(errno)));
  }
  // After a successful fdopendir the stream owns the descriptor and closedir closes it; keeping it
  // in the UniqueFd as well would close it twice. On the failure path above, the UniqueFd still
  // owns it.
  fd.release();
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  std::vector<WorkspaceDirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // errno must be cleared before each call to tell the two apart.
    errno = 0;
    const dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      if (errno != 0)
        throw WorkspaceError::backend(
            fmt::format("Failed to iterate directory: {}", fs::os_error_text(errno)));
      break;
    }
    const std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    WorkspaceDirEntry e;
    e.name = text::from_utf8_lossy(name);
    struct stat est {};
    // A link is described itself, not its target, so its size is the length of the target's text.
    // If the entry vanishes before this call, it is still listed, with kind and size left at their
    // defaults.
    if (::fstatat(::dirfd(dir), ent->d_name, &est, AT_SYMLINK_NOFOLLOW) == 0) {
      unsigned type = ent->d_type;
      // Some file systems do not report a type in the directory entry, so the mode decides. FIFOs,
      // sockets and devices come out as File by either route.
      if (type == DT_UNKNOWN) {
        type = S_ISDIR(est.st_mode) ? DT_DIR : S_ISLNK(est.st_mode) ? DT_LNK : DT_REG;
      }
      e.kind = type == DT_DIR   ? WorkspaceEntryKind::Directory
               : type == DT_LNK ? WorkspaceEntryKind::Symlink
                                : WorkspaceEntryKind::File;
      e.size = static_cast<std::uint64_t>(est.st_size);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

using numeric::saturating_add;

WorkspaceTextRange read_range(const confine::ConfinedRoot& root, int fd, const WorkspacePath& path,
                              std::uint64_t offset, std::uint64_t limit, ReadWait wait) {
  CappedLineReader reader(fd, LocalWorkspaceBackend::kMaxWholeReadBytes, wait);
  // Adds the path to read errors. ReadWouldWait has to get past this handler, or read_cached could
  // not fall back to the pool.
  const auto next = [&](bool keep) {
    try {
      return reader.next(keep);
    } catch (const Error& e) {
      throw WorkspaceError::backend(
          fmt::format("Failed to read file {}: {}", root.display(path.as_str()), e.message()));
    }
  };
  WorkspaceTextRange range;
  for (std::uint64_t skipped = 0; skipped < offset; ++skipped) {
    if (!next(false)) {
      // The file ended inside the skipped part, so the count so far is its length: offset 9 on
      // five lines stops with skipped at 5.
      range.total_lines = skipped;
      range.eof = true;
      return range;
    }
  }
  // The limit comes from callers; reserve no more than a sane window up front.
  range.lines.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, 4096)));
  while (range.lines.size() < limit) {
    auto line = next(true);
    if (!line) {
      range.total_lines = saturating_add(offset, range.lines.size());
      range.eof = true;
      return range;
    }
    range.lines.push_back(std::move(*line));
  }
  // The probed line is dropped, and the next page reads it again. The loop above ended with
  // exactly `limit` lines, so offset plus limit is the position after the page. With limit 0
  // nothing is kept and next_offset equals offset.
  if (next(false)) {
    range.next_offset = saturating_add(offset, limit);
  } else {
    range.total_lines = saturating_add(offset, limit);
    range.eof = true;
  }
  return range;
}

WorkspaceTextRange read_range(const confine::ConfinedRoot& root, const WorkspacePath& path,
                              std::uint64_t offset, std::uint64_t limit) {
  const fs::UniqueFd f = root.open_file(path.as_str());
  return read_range(root, f.get(), path, offset, limit, ReadWait::Allowed);
}

// What `read(fd)` gives for `path` read without waiting on the disk, or
// nothing when that cannot be done; a failure of the read itself is the same
// either way.
template <class Read>
auto read_cached(const confine::ConfinedRoot& root, const WorkspacePath& path, Read read)
    -> std::optional<decltype(read(0))> {
  const auto f = root.open_file_cached(path.as_str(), LocalWorkspaceBackend::kCachedReadBytes);
  if (!f) return std::nullopt;
  try {
    return read(f->get());
  } catch (const ReadWouldWait&) {
    // Whatever was read so far is discarded; the pool job opens the file again and starts from the
    // beginning.
    return std::nullopt;
  }
}

}  // namespace

LocalWorkspaceBackend::LocalWorkspaceBackend(std::filesystem::path root) : root_(std::move(root)) {
  char buf[PATH_MAX];
  if (::realpath(root_.c_str(), buf) != nullptr) {
    // The canonical form matters later: normalize and resolve_file compare resolved paths with the
    // root component by component.
    root_ = buf;
    try {
      confined_ = std::make_shared<const confine::ConfinedRoot>(root_);
    } catch (const confine::ConfinementError&) {
      // Not a directory, or no longer there: every operation tries again and fails.
    }
    return;
  }
  // Taken at once, since later calls may overwrite errno.
  const std::string error = fs::os_error_text(errno);
  if (log::enabled(log::Level::Warn)) {
    log::emit(log::Level::Warn, kLogTarget,
              fmt::format("LocalWorkspaceBackend: failed to canonicalize root '{}' at construction: {} (path "
                          "resolution will fail-closed at first use)",
                          root_.native(), error),
              {{"root", root_.native()}, {"error", error}});
  }
}

// A root opened here is not stored, so the backend stays immutable and each later operation opens
// it again.
std::shared_ptr<const confine::ConfinedRoot> LocalWorkspaceBackend::confined_root(
    const std::filesystem::path& root, const std::shared_ptr<const confine::ConfinedRoot>& opened) {
  if (opened) return opened;
  return std::make_shared<const confine::ConfinedRoot>(root);
}

WorkspacePath LocalWorkspaceBackend::normalize(std::string_view input) const {
  std::string_view trimmed = text::trim(input);
  if (trimmed.empty()) trimmed = ".";
  // The system's calls would end the path at the NUL and name another file.
  confine::refuse_nul_byte(trimmed);
  if (trimmed.starts_with('/')) {
    const std::filesystem::path r = normalize_absolute_path(root_);
    const std::filesystem::path c = normalize_absolute_path(std::filesystem::path(trimmed));
    if (!under_root(c, r)) {
      throw Error(
          fmt::format("Workspace boundary violation: path '{}' escapes workspace '{}'", trimmed, r.native()));
    }
    const std::string& ct = c.native();
    // With root /ws, the path /ws/src/a.rs is cut at 3, leaving /src/a.rs, which becomes src/a.rs.
    // The root itself leaves an empty rest, which becomes ".".
    const std::size_t cut = r.native() == "/" ? 1 : r.native().size();
    if (ct.size() < cut) throw Error("Failed to compute workspace-relative path");
    return pathbuf_to_workspace_path(std::filesystem::path(ct.substr(cut)));
  }
  constexpr const char* kAbsolute = "Absolute paths are not supported by this workspace backend";
  // Drive and share prefixes are looked for while the backslashes are still in place. The second
  // check catches input such as \x, which turns absolute only once its backslash becomes a slash.
  if (has_drive_or_share_prefix(trimmed)) throw Error(kAbsolute);
  std::string text(trimmed);
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.starts_with('/')) throw Error(kAbsolute);
  return pathbuf_to_workspace_path(normalize_relative_path(text));
}

std::string LocalWorkspaceBackend::resolve_file(std::string_view input) const {
  const WorkspacePath path = normalize(input);
  const std::filesystem::path target = path.is_root() ? root_ : root_ / path.as_str();
  struct stat st {};
  // lstat sees the link and stat follows it, so a link whose target is missing fails here, while a
  // plain path that does not exist yet goes on. The link test must precede stat, which overwrites
  // `st`.
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(target.c_str(), &st) != 0) {
    const int error = errno;
    throw WorkspaceError::backend(
        fmt::format("Failed to resolve path: {}: {}", path.as_str(), fs::os_error_text(error)));
  }
  const std::filesystem::path resolved = normalize_absolute_path(target);
  if (!under_root(resolved, root_)) {
    throw WorkspaceError::backend(fmt::format("Path escapes workspace: {}", path.as_str()));
  }
  return resolved.native();
}

std::optional<std::string> LocalWorkspaceBackend::reached_path(std::string_view input) const {
  try {
    const WorkspacePath path = normalize(input);
    return confined_root(root_, confined_)->reached(path.as_str());
  } catch (const std::exception&) {
    return std::nullopt;  // refused, or the root cannot be opened
  }
}

boost::asio::awaitable<std::string> LocalWorkspaceBackend::read_text(WorkspacePath path) {
  // Without an opened root there is nothing to try here; the job below opens the root itself and
  // reports the failure if it cannot.
  if (confined_) {
    auto text = read_cached(*confined_, path,
                            [&](int fd) { return read_whole_text(*confined_, fd, path, ReadWait::Never); });
    if (text) co_return std::move(*text);
  }
  auto job = async::spawn_blocking([opened = confined_, root = root_, path] {
    return confined([&] { return read_whole_text(*confined_root(root, opened), path); });
  });
  co_return co_await std::move(job);
}

boost::asio::awaitable<WorkspaceWriteOutcome> LocalWorkspaceBackend::write_text(WorkspacePath path,
                                                                                std::string content) {
  auto job = async::spawn_blocking([opened = confined_, root = root_, path, content = std::move(content)] {
    return confined([&] {
      confined_root(root, opened)->replace_file(path.as_str(), content);
      // Reached only when the replacement succeeded, and computed from the text passed in, not
      // from reading the file back.
      return WorkspaceWriteOutcome::of(content);
    });
  });
  co_return co_await std::move(job);
}

boost::asio::awaitable<std::vector<WorkspaceDirEntry>> LocalWorkspaceBackend::list_dir(WorkspacePath path) {
  auto job = async::spawn_blocking([opened = confined_, root = root_, path] {
    return confined([&] { return list_directory(*confined_root(root, opened), path); });
  });
  co_return co_await std::move(job);
}

boost::asio::awaitable<WorkspaceTextRange> LocalWorkspaceBackend::read_text_range(WorkspacePath path,
                                                                                  std::uint64_t offset,
                                                                                  std::uint64_t limit) {
  if (confined_) {
    // Capturing by reference is fine because read_cached calls this before it returns; the job
    // below outlives the statement that makes it and copies its values instead.
    auto range = read_cached(*confined_, path, [&](int fd) {
      return read_range(*confined_, fd, path, offset, limit, ReadWait::Never);
    });
    if (range) co_return std::move(*range);
  }
  auto job = async::spawn_blocking([opened = confined_, root = root_, path, offset, limit] {
    return confined([&] { return read_range(*confined_root(root, opened), path, offset, limit); });
  });
  co_return co_await std::move(job);
}

}  // namespace nyx::workspace
