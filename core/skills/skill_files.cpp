#include "core/skills/skill_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/fs/os_error.hpp"
#include "base/fs/read_file.hpp"
#include "base/fs/unique_fd.hpp"
#include "base/log.hpp"
#include "common/tools/confined_root.hpp"
#include "common/tools/open_beneath.hpp"

namespace nyx::skills {
namespace {

namespace stdfs = std::filesystem;
using common::tools::ConfinedRoot;
using common::tools::LinkPolicy;

constexpr std::string_view kSkillWalkLogTarget = "nyx_code_core::skills::registry";
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Non-blocking, so that opening a FIFO never waits for a writer.
constexpr int kFileFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

bool is_markdown_name(std::string_view name) { return name.size() > 3 && name.ends_with(".md"); }

std::string read_error(const std::string& path, const std::string& cause) {
  return Error("Failed to read " + path, Error(cause)).what();
}

[[noreturn]] void fail_listing(const std::string& dir, int err) {
  throw Error(fmt::format("Failed to read directory: {}", dir), Error(fs::os_error_text(err)));
}

// `dir / name` as std::filesystem::path spells it (a separator unless `dir`
// is empty or ends in one), kept as text: the walk names thousands of files,
// and a path object would split each name into components again.
std::string join(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  if (!dir.empty() && dir.back() != '/') out += '/';
  out += name;
  return out;
}

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};
struct FileIdHash {
  std::size_t operator()(const FileId& id) const {
    return std::hash<ino_t>{}(id.ino) ^ (std::hash<dev_t>{}(id.dev) * 0x9E3779B97F4A7C15ull);
  }
};

struct Entry {
  std::string name;
  unsigned char type;  // DT_*
};

// The entries of the directory open as `fd` but "." and "..", sorted by
// name; 0, or -errno on failure. Read with getdents64 into `buffer`, so that
// a listing makes no stat, fcntl or allocation of its own (fdopendir and
// readdir would make all three for every directory).
int list_entries(int fd, std::vector<char>& buffer, std::vector<Entry>& out) {
  for (;;) {
    const ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      at += e->d_reclen;
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      out.push_back(Entry{std::string(name), e->d_type});
    }
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return 0;
}

enum class Kind { Directory, Other, LeadsOut };

struct Walk {
  const ConfinedRoot* workspace;  // set when the tree lies in it
  std::size_t max_depth;
  const SkillFileVisitor* visit;
  std::unordered_set<FileId, FileIdHash> walked;
  // The listing buffer, shared: a directory is listed whole before the walk
  // goes into its subdirectories.
  std::vector<char> dents = std::vector<char>(32 * 1024);

  std::string beneath_root(const std::string& rel, std::string_view name) const {
    if (!workspace) return {};
    return rel.empty() ? std::string(name) : rel + '/' + std::string(name);
  }

  // What `name` in `dirfd` is, links followed; a link in a workspace is
  // followed beneath its root. `is_link` is set for links.
  Kind kind_of(int dirfd, const Entry& e, const std::string& rel_name, bool& is_link) const {
    unsigned char type = e.type;
    struct stat st {};
    if (type == DT_UNKNOWN) {
      if (::fstatat(dirfd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Other;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    is_link = type == DT_LNK;
    if (!is_link) return type == DT_DIR ? Kind::Directory : Kind::Other;
    if (workspace) {
      const int rc = common::tools::stat_beneath(workspace->fd(), rel_name, st, true,
                                                 LinkPolicy::FollowInside, workspace->path().native());
      if (rc == -EXDEV) return Kind::LeadsOut;
      if (rc != 0) return Kind::Other;
    } else if (::fstatat(dirfd, e.name.c_str(), &st, 0) != 0) {
      return Kind::Other;  // a dangling link
    }
    return S_ISDIR(st.st_mode) ? Kind::Directory : Kind::Other;
  }

  // `name` in `dirfd` opened with `flags`: a descriptor or -errno.
  int open_entry(int dirfd, const std::string& name, const std::string& rel_name, bool is_link,
                 int flags) const {
    if (!workspace) {
      const int fd = ::openat(dirfd, name.c_str(), flags);
      return fd >= 0 ? fd : -errno;
    }
    if (!is_link) {
      const int fd = ::openat(dirfd, name.c_str(), flags | O_NOFOLLOW);
      if (fd >= 0) return fd;
      // Anything else than a link swapped in since the listing fails here.
      if (errno != ELOOP && errno != ENOTDIR) return -errno;
    }
    return common::tools::open_beneath(workspace->fd(), rel_name, flags, 0, LinkPolicy::FollowInside,
                                       workspace->path().native());
  }

  // Whether the directory open as `fd` is new to the walk and not too deep.
  bool admit(int fd, const std::string& dir, std::size_t depth) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && !walked.insert(FileId{st.st_dev, st.st_ino}).second) {
      NYX_LOG(Warn, kSkillWalkLogTarget, "Skipped skill directory already walked (link cycle)",
              {"path", dir});
      return false;
    }
    if (depth > max_depth) {
      NYX_LOG(Warn, kSkillWalkLogTarget, "Skipped skill directory nested too deep", {"path", dir},
              {"max_depth", max_depth});
      return false;
    }
    return true;
  }

  void read_candidate(int dirfd, const Entry& e, std::string path, const std::string& rel_name,
                      bool is_link) {
    SkillFileText file{std::move(path), {}, std::nullopt};
    const int fd = open_entry(dirfd, e.name, rel_name, is_link, kFileFlags);
    if (fd < 0) {
      file.error = read_error(file.path, fs::os_error_text(-fd));
      (*visit)(std::move(file));
      return;
    }
    const fs::UniqueFd owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      file.error = read_error(file.path, fs::os_error_text(errno));
    } else if (!S_ISREG(st.st_mode)) {
      file.error = read_error(file.path, "not a regular file");
    } else {
      try {
        // The size just taken saves the read its own stat.
        file.text = fs::read_text_file(fd, st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0,
                                       file.path, kMaxSkillFileBytes);
      } catch (const std::exception& err) {
        file.error = err.what();
      }
    }
    (*visit)(std::move(file));
  }

  void directory(fs::UniqueFd fd, const std::string& dir, const std::string& rel, std::size_t depth) {
    std::vector<Entry> entries;
    if (const int rc = list_entries(fd.get(), dents, entries); rc < 0) fail_listing(dir, -rc);
    for (const Entry& e : entries) {
      const std::string rel_name = beneath_root(rel, e.name);
      bool is_link = false;
      const Kind kind = kind_of(fd.get(), e, rel_name, is_link);
      if (kind == Kind::LeadsOut) {
        NYX_LOG(Warn, kSkillWalkLogTarget, "Skipped skill path leading out of the workspace",
                {"path", join(dir, e.name)});
      } else if (kind == Kind::Directory) {
        std::string path = join(dir, e.name);
        const int sub = open_entry(fd.get(), e.name, rel_name, is_link, kDirFlags);
        if (sub < 0) fail_listing(path, -sub);
        fs::UniqueFd sub_fd(sub);
        if (!admit(sub, path, depth + 1)) continue;
        directory(std::move(sub_fd), path, rel_name, depth + 1);
      } else if (is_markdown_name(e.name)) {
        read_candidate(fd.get(), e, join(dir, e.name), rel_name, is_link);
      }
    }
  }
};

// `dir` relative to the workspace root ("" for the root itself), or nothing
// when it lies elsewhere.
std::optional<std::string> path_in_workspace(const stdfs::path& dir, const ConfinedRoot& workspace) {
  std::error_code ec;
  const stdfs::path absolute = stdfs::absolute(dir, ec);
  if (ec) return std::nullopt;
  const stdfs::path rel = absolute.lexically_normal().lexically_relative(workspace.path().lexically_normal());
  std::string text = rel.native();
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text.empty() || text == ".." || text.starts_with("../")) return std::nullopt;
  return text == "." ? std::string() : text;
}

}  // namespace

bool visit_skill_files(const stdfs::path& dir, const SkillFileVisitor& visit, const ConfinedRoot* workspace,
                       std::size_t max_depth) {
  Walk walk{nullptr, max_depth, &visit, {}};
  const std::string& dir_text = dir.native();
  std::optional<std::string> rel = workspace ? path_in_workspace(dir, *workspace) : std::nullopt;
  int fd = -1;
  struct stat st {};
  int stat_rc = 0;
  if (rel) {
    walk.workspace = workspace;
    const std::string at = rel->empty() ? std::string(".") : *rel;
    fd = common::tools::open_beneath(workspace->fd(), at, kDirFlags, 0, LinkPolicy::FollowInside,
                                     workspace->path().native());
    if (fd == -EXDEV) {
      NYX_LOG(Warn, kSkillWalkLogTarget, "Skipped skill path leading out of the workspace",
              {"path", dir.string()});
      return false;
    }
    if (fd < 0)
      stat_rc = common::tools::stat_beneath(workspace->fd(), at, st, true, LinkPolicy::FollowInside,
                                            workspace->path().native());
  } else {
    fd = ::open(dir.c_str(), kDirFlags);
    if (fd < 0) {
      fd = -errno;
      stat_rc = ::stat(dir.c_str(), &st) == 0 ? 0 : -errno;
    }
  }
  if (fd < 0) {
    if (stat_rc != 0) return false;
    if (!S_ISDIR(st.st_mode)) throw Error(fmt::format("Path is not a directory: {}", dir.string()));
    fail_listing(dir_text, -fd);
  }
  fs::UniqueFd root(fd);
  if (walk.admit(root.get(), dir_text, 0)) walk.directory(std::move(root), dir_text, rel.value_or(""), 0);
  return true;
}

}  // namespace nyx::skills
