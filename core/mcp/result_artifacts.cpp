/*
 * Stores the binary output of MCP tools as files named by their SHA-256 digest, in a cache
 * directory for each session and tool. Callers turn base64 into bytes with decode_bounded, which
 * enforces limits per item and per call, and pass the bytes to materialize_artifact. That hashes
 * them, prepares the directory, then verifies the file already there or writes a new one, and
 * finally prunes old files. A new file is completed under a temporary name and linked into place,
 * so its final name never shows a partial write. Concurrent stores coordinate only through the
 * file system.
 */
#include "core/mcp/result_artifacts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "base/encoding/base64.hpp"
#include "base/encoding/sha256.hpp"
#include "base/error.hpp"
#include "base/fs/stale_temp_files.hpp"
#include "base/fs/temp_file_name.hpp"
#include "base/text/trim.hpp"

namespace nyx::mcp {

namespace fs = std::filesystem;

namespace {

std::system_error os_error(int err) { return std::system_error(err, std::generic_category()); }

// The error number is an argument so that callers can save errno before a cleanup call changes it.
// The format is checked only at run time and must have a single {} for the path.
[[noreturn]] void fail(std::string_view format, const fs::path& path, int err) {
  throw Error(fmt::format(fmt::runtime(format), path.string()), os_error(err));
}

// Without a ';' the search gives npos and substr keeps the whole text. "text/plain; charset=utf-8"
// gives "text/plain".
std::string_view media_type_essence(std::string_view media_type) {
  return text::trim(media_type.substr(0, media_type.find(';')));
}

// Creates each missing directory 0700; existing ones are left as they are.
void create_private_directories(const fs::path& dir) {
  fs::path at;
  for (const auto& part : dir) {
    at /= part;
    // EEXIST is the normal case for the leading parts, starting with "/". If a plain file stands
    // in the way, the mkdir below it fails with ENOTDIR and is reported.
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
      fail("failed to create MCP artifact directory '{}'", dir, errno);
    }
  }
}

// A shared temporary directory could hold a directory planted by another
// user: use it only when it is ours and a real directory.
fs::path private_temp_base() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
  fs::path mine = base / fmt::format("nyx-code-{}", ::getuid());
  if (::mkdir(mine.c_str(), 0700) != 0 && errno != EEXIST) {
    fail("failed to create MCP artifact directory '{}'", mine, errno);
  }
  // lstat looks at the entry itself, so a symbolic link fails the directory test even when it
  // points to a directory of ours. The mask finds access for group or others: 0700 & 0077 is 0,
  // while 0755 & 0077 is 0055 and is refused.
  struct stat st {};
  if (::lstat(mine.c_str(), &st) != 0) fail("failed to inspect MCP artifact directory '{}'", mine, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
    throw Error(fmt::format("unsafe MCP artifact directory '{}'", mine.string()));
  }
  return mine;
}

std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // An interrupted call is repeated with the same bytes. A write of zero bytes is reported as
    // EIO, as repeating it could loop forever; a short write just continues with the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw os_error(n < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Shared by the writer and the pruner: the pruner spares files with this prefix, so both must use
// the same one.
constexpr std::string_view kTempPrefix = ".partial-";

}  // namespace

json::Value MaterializedArtifact::value(std::string_view kind, std::optional<std::string> source_uri) const {
  json::Value v = json::Value::object();
  v["kind"] = kind;
  v["path"] = path.string();
  v["mediaType"] = media_type;
  v["size"] = size;
  v["sha256"] = sha256;
  // The key is always present, with null when the source is unknown.
  v["sourceUri"] = source_uri ? json::Value(*source_uri) : json::Value(nullptr);
  return v;
}

// `decoded_total` is the running sum for one tool call: the caller passes the same variable for
// each item. It is raised before the per-call check, so it stays raised when that check throws.
std::string decode_bounded(std::string_view base64, std::uint64_t& decoded_total) {
  // Checked on the encoded text first, so an oversized item is refused before memory is spent on
  // decoding it.
  if (base64.size() > kMaxArtifactBase64Bytes) {
    throw Error(
        fmt::format("MCP base64 artifact exceeds the {} MiB per-item limit", kMaxArtifactItemBytes >> 20));
  }
  std::string bytes;
  try {
    bytes = encoding::base64_decode(base64);
  } catch (const std::exception& e) {
    throw Error("MCP tool returned invalid base64 artifact data", e);
  }
  if (bytes.size() > kMaxArtifactItemBytes) {
    throw Error(
        fmt::format("MCP decoded artifact exceeds the {} MiB per-item limit", kMaxArtifactItemBytes >> 20));
  }
  // Tested by subtraction because the sum itself would wrap: with a total of max - 10 and 11 new
  // bytes, max - 10 > max - 11 holds and the call throws.
  if (decoded_total > std::numeric_limits<std::uint64_t>::max() - bytes.size()) {
    throw Error("MCP artifact byte count overflowed");
  }
  decoded_total += bytes.size();
  if (decoded_total > kMaxArtifactCallBytes) {
    throw Error(
        fmt::format("MCP decoded artifacts exceed the {} MiB per-call limit", kMaxArtifactCallBytes >> 20));
  }
  return bytes;
}

// Replaces everything but letters, digits and '-' with '_', so a name cannot add path levels: ".."
// becomes "__". Different names may give the same segment, as "a/b" and "a.b" both give "a_b".
std::string sanitize_segment(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < 96; ++chars) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many bytes to skip, so a UTF-8 character becomes a single '_' and
    // counts once towards the 96. A sequence cut off at the end moves `i` past the size, which
    // simply ends the loop.
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    bool keep = len == 1 && (std::isalnum(c) || c == '-');
    out.push_back(keep ? static_cast<char>(c) : '_');
    i += len;
  }
  return out.empty() ? "unknown" : out;
}

std::string extension_for_media_type(std::string_view media_type) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"image/png", "png"},    {"image/jpeg", "jpg"},      {"image/gif", "gif"},
      {"image/webp", "webp"},  {"image/svg+xml", "svg"},   {"text/plain", "txt"},
      {"text/markdown", "md"}, {"application/pdf", "pdf"}, {"application/json", "json"},
  };
  auto essence = media_type_essence(media_type);
  for (const auto& [type, ext] : kTable) {
    // The comparison is exact, so "Image/PNG" gets "bin".
    if (essence == type) return std::string(ext);
  }
  return "bin";
}

fs::path artifact_root() {
  fs::path cache;
  // A relative or empty variable is ignored, as it would make the location depend on the working
  // directory.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && fs::path(xdg).is_absolute()) {
    cache = xdg;
  } else if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute()) {
    cache = fs::path(home) / ".cache";
  } else {
    cache = private_temp_base();
  }
  return cache / "nyx-code" / "mcp-artifacts";
}

void verify_existing_artifact(const fs::path& path, std::uint64_t size, const std::string& sha256) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) fail("failed to inspect MCP artifact '{}'", path, errno);
  if (!S_ISREG(st.st_mode))
    throw Error(fmt::format("existing MCP artifact '{}' is not a regular file", path.string()));
  std::string content;
  // The entry may change after the lstat above: O_NOFOLLOW refuses a link put in its place, and
  // O_NONBLOCK keeps the open from waiting on a FIFO.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) fail("failed to verify MCP artifact '{}'", path, errno);
  try {
    content = read_all(fd);
  } catch (const std::system_error& e) {
    ::close(fd);
    throw Error(fmt::format("failed to verify MCP artifact '{}'", path.string()), e);
  }
  ::close(fd);
  // The cheap size comparison runs first and spares the hash when it already differs.
  if (content.size() != size || encoding::sha256_hex(content) != sha256) {
    throw Error(fmt::format("existing MCP artifact '{}' does not match its content digest", path.string()));
  }
}

void write_private_file(const fs::path& path, std::string_view bytes, const std::string& sha256) {
  // Named as the stale-temporary sweep knows, so one left by a killed writer is found again.
  fs::path temp =
      path.parent_path() / (std::string(kTempPrefix) + ::nyx::fs::temp_name_for(path.filename().string()));
  // The temporary is in the target's own directory because link() cannot cross file systems.
  // O_EXCL makes the open fail instead of reusing an existing file.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail("failed to create MCP artifact '{}'", path, errno);
  auto discard = [&] {
    ::close(fd);
    ::unlink(temp.c_str());
  };
  try {
    write_all(fd, bytes);
  } catch (const std::system_error& e) {
    discard();
    throw Error(fmt::format("failed to write MCP artifact '{}'", path.string()), e);
  }
  // The mode given to open() is reduced by the umask, so it is set again exactly.
  if (::fchmod(fd, 0600) != 0) {
    int err = errno;
    discard();
    fail("failed to secure MCP artifact '{}'", path, err);
  }
  ::close(fd);
  // link() never replaces: when a concurrent store got there first, its
  // complete file is what is verified.
  int linked = ::link(temp.c_str(), path.c_str());
  // Saved at once, since the unlink below may overwrite errno, and EEXIST decides what follows.
  int err = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return;
  if (err == EEXIST) return verify_existing_artifact(path, bytes.size(), sha256);
  fail("failed to create MCP artifact '{}'", path, err);
}

// Best effort: entries that cannot be inspected or removed are skipped, and nothing is reported.
// `keep` must be built from the same `directory` spelling, because paths are compared as written.
void prune_artifact_directory(const fs::path& directory, const fs::path& keep) {
  struct Entry {
    fs::path path;
    std::uint64_t size;
    struct timespec mtime;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& p = it->path();
    // Another store's file still being written.
    if (p.filename().string().starts_with(kTempPrefix)) continue;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    entries.push_back({p, static_cast<std::uint64_t>(st.st_size), st.st_mtim});
  }
  // Oldest first, down to the nanosecond, so the loop below removes the least recently modified
  // files.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec < b.mtime.tv_sec
                                            : a.mtime.tv_nsec < b.mtime.tv_nsec;
  });
  std::size_t count = entries.size();
  std::uint64_t total = 0;
  for (const auto& e : entries) {
    // Held at the maximum instead of wrapping, as a wrapped total would look small and stop the
    // pruning.
    total = total > std::numeric_limits<std::uint64_t>::max() - e.size
                ? std::numeric_limits<std::uint64_t>::max()
                : total + e.size;
  }
  for (const auto& e : entries) {
    // Both limits must hold before it stops. The kept file still counts towards them: if it is the
    // oldest and the count is one too high, the second oldest goes instead.
    if (count <= kMaxArtifactFiles && total <= kMaxArtifactDirectoryBytes) break;
    if (e.path == keep) continue;
    if (::unlink(e.path.c_str()) != 0) continue;
    count = count > 0 ? count - 1 : 0;
    total = total > e.size ? total - e.size : 0;
  }
}

// The arguments are taken by value because the coroutine may resume after the caller's own objects
// are gone. The file work blocks, so it is handed to async::spawn_blocking. Calls without a
// session id share the "anonymous" directory.
boost::asio::awaitable<MaterializedArtifact> materialize_artifact(std::string tool_name,
                                                                  std::string media_type, std::string bytes,
                                                                  tools::ToolContext context) {
  std::string session = context.session_id ? *context.session_id : std::string("anonymous");
  co_return co_await async::spawn_blocking([tool_name = std::move(tool_name),
                                            media_type = std::move(media_type), bytes = std::move(bytes),
                                            session = std::move(session)]() {
    MaterializedArtifact out;
    out.sha256 = encoding::sha256_hex(bytes);
    out.size = bytes.size();
    out.media_type = media_type;
    fs::path dir = artifact_root() / sanitize_segment(session) / sanitize_segment(tool_name);
    create_private_directories(dir);
    // create_private_directories leaves an existing directory's mode alone, so the innermost one
    // is tightened here on every store.
    if (::chmod(dir.c_str(), 0700) != 0) fail("failed to secure MCP artifact directory '{}'", dir, errno);
    ::nyx::fs::remove_stale_temp_files(dir);
    out.path = dir / fmt::format("{}.{}", out.sha256, extension_for_media_type(media_type));
    struct stat st {};
    // The name contains the digest, so an existing file should hold these very bytes and is
    // verified, not rewritten. Only ENOENT means it is free to create; errno must be read before
    // any other call.
    if (::lstat(out.path.c_str(), &st) == 0) {
      verify_existing_artifact(out.path, out.size, out.sha256);
    } else if (errno == ENOENT) {
      write_private_file(out.path, bytes, out.sha256);
    } else {
      fail("failed to inspect MCP artifact '{}'", out.path, errno);
    }
    // Runs last so that the new file is counted, and it is passed as the one to keep because its
    // path is about to be returned.
    prune_artifact_directory(dir, out.path);
    return out;
  });
}

}  // namespace nyx::mcp
