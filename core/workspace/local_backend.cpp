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
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/fs/os_error.hpp"
#include "base/log.hpp"
#include "base/numeric/saturating.hpp"
#include "base/text/lossy_decode.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"
#include "common/tools/path_confinement.hpp"
#include "core/workspace/local_paths.hpp"
#include "core/workspace/relative_path.hpp"
#include "core/workspace/workspace_error.hpp"

namespace nyx::workspace {

namespace confine = common::tools;

namespace {

constexpr std::string_view kLogTarget = "nyx_code_core::workspace::local";
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";
// A whole-file read is held in memory: bounded like an S3 workspace's default read.
constexpr std::size_t kMaxReadBytes = 10'485'760;

// Closes a descriptor when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The local path for reading: canonical and under the root.
std::filesystem::path path_for_reading(const std::filesystem::path& root, const WorkspacePath& path) {
  try {
    return confine::resolve_path(root, path.as_str());
  } catch (const Error& e) {
    throw WorkspaceError::backend(e);
  }
}

bool under_root(const std::filesystem::path& p, const std::filesystem::path& root) {
  return confine::starts_with_components(p.native(), root.native());
}

// Before anything is created: the target's nearest existing ancestor, and
// whatever the target (a link, maybe dangling, maybe chained) points at, must
// lie under the root.
bool write_target_confined(const std::filesystem::path& root, std::filesystem::path target) {
  for (int hops = 0; hops < 40; ++hops) {
    const std::filesystem::path resolved = normalize_absolute_path(target);
    if (!under_root(resolved, root)) return false;
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::array<char, PATH_MAX> buf{};
    const ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) return false;
    std::filesystem::path dest(std::string(buf.data(), static_cast<std::size_t>(n)));
    if (dest.is_relative()) dest = normalize_absolute_path(target.parent_path()) / dest;
    target = dest;
  }
  return false;  // a loop of links
}

std::filesystem::path path_for_writing(const std::filesystem::path& root, const WorkspacePath& path) {
  const std::filesystem::path target = path.is_root() ? root : root / path.as_str();
  const auto escapes = [&] {
    return WorkspaceError::backend(fmt::format("Path escapes workspace: {}", path.as_str()));
  };
  bool confined = false;
  try {
    confined = write_target_confined(root, target);
  } catch (const Error&) {
    confined = false;
  }
  if (!confined) throw escapes();
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) {
      throw WorkspaceError::backend(fmt::format("Failed to create parent directories for {}: {}",
                                                target.native(), fs::os_error_text(ec.value())));
    }
  }
  try {
    return confine::resolve_path_for_write(root, path.as_str());
  } catch (const Error& e) {
    throw WorkspaceError::backend(e);
  }
}

std::string read_whole_text(const std::filesystem::path& p) {
  Fd f(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  const auto failed = [&](std::string why) {
    return WorkspaceError::backend(fmt::format("Failed to read file {}: {}", p.native(), why));
  };
  if (f.fd < 0) {
    if (errno == ENOENT) throw WorkspaceError::not_found(p.native());
    throw failed(fs::os_error_text(errno));
  }
  std::string out;
  std::array<char, 65536> buf;
  for (;;) {
    const ssize_t n = ::read(f.fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw failed(fs::os_error_text(errno));
    }
    out.append(buf.data(), static_cast<std::size_t>(n));
    if (out.size() > kMaxReadBytes) {
      throw failed(fmt::format("file is larger than {} bytes", kMaxReadBytes));
    }
  }
  if (!text::is_valid_utf8(out)) throw failed(std::string(kInvalidUtf8));
  return out;
}

WorkspaceWriteOutcome write_whole_text(const std::filesystem::path& q, const std::string& content) {
  const auto failed = [&](int err) {
    return WorkspaceError::backend(
        fmt::format("Failed to write file {}: {}", q.native(), fs::os_error_text(err)));
  };
  Fd f(::open(q.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (f.fd < 0) throw failed(errno);
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(f.fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw failed(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return WorkspaceWriteOutcome::of(content);
}

std::vector<WorkspaceDirEntry> list_directory(const std::filesystem::path& d) {
  struct stat st {};
  if (::stat(d.c_str(), &st) != 0) throw WorkspaceError::not_found(d.native());
  if (!S_ISDIR(st.st_mode))
    throw WorkspaceError::invalid_argument(fmt::format("Not a directory: {}", d.native()));
  DIR* dir = ::opendir(d.c_str());
  if (dir == nullptr) {
    throw WorkspaceError::backend(
        fmt::format("Failed to read directory {}: {}", d.native(), fs::os_error_text(errno)));
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  std::vector<WorkspaceDirEntry> entries;
  for (;;) {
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
    if (::fstatat(::dirfd(dir), ent->d_name, &est, AT_SYMLINK_NOFOLLOW) == 0) {
      unsigned type = ent->d_type;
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

// Lines of a file through an 8 KiB buffer: "\n" ends a line and a "\r" just
// before it goes too; text after the last "\n" is one more line.
class LineReader {
 public:
  LineReader(int fd, const std::filesystem::path& p) : fd_(fd), path_(p) {}

  // The next line, or nothing at the end of the file.
  std::optional<std::string> next() {
    std::string line;
    bool any = false;
    for (;;) {
      if (pos_ == len_) {
        if (!fill()) break;
      }
      any = true;
      const char* start = buf_.data() + pos_;
      const char* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      if (nl == nullptr) {
        line.append(start, len_ - pos_);
        pos_ = len_;
        continue;
      }
      line.append(start, static_cast<std::size_t>(nl - start));
      pos_ += static_cast<std::size_t>(nl - start) + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return checked(std::move(line));
    }
    if (!any) return std::nullopt;
    return checked(std::move(line));
  }

 private:
  bool fill() {
    for (;;) {
      const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw failed(fs::os_error_text(errno));
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      return n > 0;
    }
  }
  std::string checked(std::string line) const {
    if (!text::is_valid_utf8(line)) throw failed(std::string(kInvalidUtf8));
    return line;
  }
  WorkspaceError failed(const std::string& why) const {
    return WorkspaceError::backend(fmt::format("Failed to read file {}: {}", path_.native(), why));
  }

  int fd_;
  std::filesystem::path path_;
  std::array<char, 8192> buf_;
  std::size_t pos_ = 0, len_ = 0;
};

using numeric::saturating_add;

WorkspaceTextRange read_range(const std::filesystem::path& p, std::uint64_t offset, std::uint64_t limit) {
  Fd f(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) {
    if (errno == ENOENT) throw WorkspaceError::not_found(p.native());
    throw WorkspaceError::backend(
        fmt::format("Failed to open file {}: {}", p.native(), fs::os_error_text(errno)));
  }
  LineReader reader(f.fd, p);
  WorkspaceTextRange range;
  for (std::uint64_t skipped = 0; skipped < offset; ++skipped) {
    if (!reader.next()) {
      range.total_lines = skipped;
      range.eof = true;
      return range;
    }
  }
  // The limit comes from callers; reserve no more than a sane window up front.
  range.lines.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, 4096)));
  while (range.lines.size() < limit) {
    auto line = reader.next();
    if (!line) {
      range.total_lines = saturating_add(offset, range.lines.size());
      range.eof = true;
      return range;
    }
    range.lines.push_back(std::move(*line));
  }
  if (reader.next()) {
    range.next_offset = saturating_add(offset, limit);
  } else {
    range.total_lines = saturating_add(offset, limit);
    range.eof = true;
  }
  return range;
}

}  // namespace

LocalWorkspaceBackend::LocalWorkspaceBackend(std::filesystem::path root) : root_(std::move(root)) {
  char buf[PATH_MAX];
  if (::realpath(root_.c_str(), buf) != nullptr) {
    root_ = buf;
    return;
  }
  const std::string error = fs::os_error_text(errno);
  if (log::enabled(log::Level::Warn)) {
    log::emit(log::Level::Warn, kLogTarget,
              fmt::format("LocalWorkspaceBackend: failed to canonicalize root '{}' at construction: {} (path "
                          "resolution will fail-closed at first use)",
                          root_.native(), error),
              {{"root", root_.native()}, {"error", error}});
  }
}

WorkspacePath LocalWorkspaceBackend::normalize(std::string_view input) const {
  std::string_view trimmed = text::trim(input);
  if (trimmed.empty()) trimmed = ".";
  if (trimmed.starts_with('/')) {
    const std::filesystem::path r = normalize_absolute_path(root_);
    const std::filesystem::path c = normalize_absolute_path(std::filesystem::path(trimmed));
    if (!under_root(c, r)) {
      throw Error(
          fmt::format("Workspace boundary violation: path '{}' escapes workspace '{}'", trimmed, r.native()));
    }
    const std::string& ct = c.native();
    const std::size_t cut = r.native() == "/" ? 1 : r.native().size();
    if (ct.size() < cut) throw Error("Failed to compute workspace-relative path");
    return pathbuf_to_workspace_path(std::filesystem::path(ct.substr(cut)));
  }
  constexpr const char* kAbsolute = "Absolute paths are not supported by this workspace backend";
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

boost::asio::awaitable<std::string> LocalWorkspaceBackend::read_text(WorkspacePath path) {
  auto job =
      async::spawn_blocking([root = root_, path] { return read_whole_text(path_for_reading(root, path)); });
  co_return co_await std::move(job);
}

boost::asio::awaitable<WorkspaceWriteOutcome> LocalWorkspaceBackend::write_text(WorkspacePath path,
                                                                                std::string content) {
  auto job = async::spawn_blocking([root = root_, path, content = std::move(content)] {
    return write_whole_text(path_for_writing(root, path), content);
  });
  co_return co_await std::move(job);
}

boost::asio::awaitable<std::vector<WorkspaceDirEntry>> LocalWorkspaceBackend::list_dir(WorkspacePath path) {
  auto job =
      async::spawn_blocking([root = root_, path] { return list_directory(path_for_reading(root, path)); });
  co_return co_await std::move(job);
}

boost::asio::awaitable<WorkspaceTextRange> LocalWorkspaceBackend::read_text_range(WorkspacePath path,
                                                                                  std::uint64_t offset,
                                                                                  std::uint64_t limit) {
  auto job = async::spawn_blocking([root = root_, path, offset, limit] {
    return read_range(path_for_reading(root, path), offset, limit);
  });
  co_return co_await std::move(job);
}

}  // namespace nyx::workspace
