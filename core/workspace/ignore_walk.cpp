/*
 * Lists the files under a start directory that survive the ignore rules, walking the tree one
 * level at a time in parallel and then flattening it in order. Before the walk, the rules of the
 * directories above the start are folded into a scope, outermost first. Each directory read
 * extends its parent's scope with its own ignore files, tests its entries against the result, and
 * hands the surviving subdirectories to the next level. Scopes and rule sets are immutable once
 * shared, so sibling directories can use the same parent scope from different workers.
 */
#include "core/workspace/ignore_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>

#include "base/text/case_mapping.hpp"
#include "base/text/trim.hpp"
#include "common/tools/open_beneath.hpp"
#include "core/workspace/gitignore_rules.hpp"
#include "core/workspace/parallel_for.hpp"

namespace nyx::workspace {

namespace {

using Verdict = GitignoreRules::Verdict;

// Ignore files are outside input: read no more than this much of each.
constexpr std::size_t kIgnoreFileLimit = 8 << 20;

std::string read_small_file(int dirfd, const char* name) {
  // O_NONBLOCK and the type test: a FIFO named ".ignore" must not hang the walk.
  const int fd = ::openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // A file that is absent, unreadable or not regular reads as empty, so callers simply get no
  // rules from it.
  if (fd < 0) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {};
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Reaching the limit is not an error: what was read so far is still used, and a last line may
    // be cut short.
    if (out.size() >= kIgnoreFileLimit) break;
  }
  ::close(fd);
  return out;
}

std::string read_path(const std::filesystem::path& p) { return read_small_file(AT_FDCWD, p.c_str()); }

// The ignore files of one directory.
struct IgnoreLevel {
  std::string dir;  // absolute, no trailing "/" (except the root "/")
  bool has_git = false;
  GitignoreRules ignore, gitignore, exclude;
  bool has_rules() const { return !ignore.empty() || !gitignore.empty() || !exclude.empty(); }
};

// What decides about the entries of one directory: the levels with rules,
// nearest first, each with whether its git rules still apply (no repository
// top lies between it and the entries).
struct IgnoreScope {
  struct Step {
    std::shared_ptr<const IgnoreLevel> level;
    // Once false for a level it stays false in all deeper scopes, while that level's ".ignore"
    // rules keep applying.
    bool git_rules;
  };
  std::vector<Step> steps;
  bool in_repository = false;                    // some level up the chain has ".git"
  std::shared_ptr<const IgnoreLevel> repo_root;  // the nearest one
  std::shared_ptr<const GitignoreRules> global;
};

std::shared_ptr<const IgnoreLevel> load_level(int dirfd, std::string dir) {
  auto l = std::make_shared<IgnoreLevel>();
  l->dir = std::move(dir);
  struct stat st {};
  // Flags of 0 follow links, and a plain file named ".git" also marks a repository top. Only a
  // real directory can hold info/exclude, hence the S_ISDIR test before reading it.
  l->has_git = ::fstatat(dirfd, ".git", &st, 0) == 0;
  l->ignore.add_lines(read_small_file(dirfd, ".ignore"));
  l->gitignore.add_lines(read_small_file(dirfd, ".gitignore"));
  if (l->has_git && S_ISDIR(st.st_mode)) l->exclude.add_lines(read_small_file(dirfd, ".git/info/exclude"));
  return l;
}

// Puts the directory's own rules first and the inherited ones after, which keeps the steps nearest
// first. With repositories at /r and /r/sub, entries of /r/sub see the git rules of /r/sub but not
// those of /r. A level without rules adds no step, yet its ".git" still switches off the inherited
// git rules and becomes repo_root.
std::shared_ptr<const IgnoreScope> child_scope(const IgnoreScope& parent,
                                               std::shared_ptr<const IgnoreLevel> own) {
  auto s = std::make_shared<IgnoreScope>();
  s->global = parent.global;
  s->in_repository = parent.in_repository || own->has_git;
  s->repo_root = own->has_git ? own : parent.repo_root;
  if (own->has_rules()) s->steps.push_back({own, true});
  for (const auto& step : parent.steps) s->steps.push_back({step.level, step.git_rules && !own->has_git});
  return s;
}

// The path must be dir itself or lie below it, as no prefix is checked: "/a/b" relative to "/a"
// gives "b", and "/a" itself gives an empty view.
std::string_view relative_to(std::string_view path, const std::string& dir) {
  if (dir == "/") return path.substr(1);
  return path.size() > dir.size() ? path.substr(dir.size() + 1) : std::string_view();
}

// Precedence is ".ignore", then ".gitignore", then the exclude file, then the global rules. Within
// each of the first three the nearest level with a verdict wins. The loop goes on after a git
// verdict is found, because an ".ignore" farther up still overrides it. A verdict other than None
// or Ignore keeps the entry and stops weaker sources from being asked.
bool ignored(const IgnoreScope& scope, std::string_view path, std::string_view name, bool is_dir) {
  Verdict ig = Verdict::None, gi = Verdict::None, ex = Verdict::None;
  for (const auto& step : scope.steps) {
    const std::string_view rel = relative_to(path, step.level->dir);
    if (ig == Verdict::None) ig = step.level->ignore.match(rel, name, is_dir);
    if (ig != Verdict::None) break;  // the nearest ".ignore" verdict beats everything else
    if (scope.in_repository && step.git_rules) {
      if (gi == Verdict::None) gi = step.level->gitignore.match(rel, name, is_dir);
      if (ex == Verdict::None) ex = step.level->exclude.match(rel, name, is_dir);
    }
  }
  Verdict v = ig != Verdict::None ? ig : gi != Verdict::None ? gi : ex;
  if (v == Verdict::None && scope.in_repository && scope.global && !scope.global->empty() &&
      scope.repo_root) {
    // Global patterns have no directory of their own, so they are matched relative to the nearest
    // repository top.
    v = scope.global->match(relative_to(path, scope.repo_root->dir), name, is_dir);
  }
  return v == Verdict::Ignore;
}

struct DirNode {
  std::string path;
  std::shared_ptr<const IgnoreScope> parent_scope;
  // In listing order: a file path, or a subdirectory (index into the next level).
  struct Entry {
    WalkedFile file;
    // Non-owning, and null for a file. The node stays at the same heap address when its unique_ptr
    // moves from the worker's deque to the final list.
    DirNode* dir = nullptr;
  };
  std::vector<Entry> entries;
};

// Fills node.entries and appends the children to subdirs, which must belong to the calling worker
// alone. A directory that cannot be opened is left without entries and the walk continues.
void read_directory(DirNode& node, const std::filesystem::path& start, int start_fd, const FileFilter& filter,
                    std::deque<std::unique_ptr<DirNode>>& subdirs) {
  const int fd = common::tools::open_beneath(start_fd, below_start(node.path, start), O_RDONLY | O_DIRECTORY,
                                             0, common::tools::LinkPolicy::Refuse);
  if (fd < 0) return;
  auto scope = child_scope(*node.parent_scope, load_level(fd, node.path));
  // On success the stream owns fd, so closedir releases it. Until then fd remains usable for the
  // fstatat below.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  const std::string prefix = node.path == "/" ? "/" : node.path + "/";
  while (const dirent* ent = ::readdir(dir)) {
    const std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    unsigned type = ent->d_type;
    // Some file systems do not report a type. The lookup does not follow links, so a link to a
    // directory is not taken for a directory.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type != DT_DIR && type != DT_REG) continue;  // links are not followed, specials not read
    std::string path = prefix;
    path += name;
    const bool is_dir = type == DT_DIR;
    // An ignored directory is never opened, so rules inside it cannot bring its contents back. The
    // filter is asked only about files that pass this test.
    if (ignored(*scope, path, name, is_dir)) continue;
    if (is_dir) {
      auto child = std::make_unique<DirNode>();
      child->path = std::move(path);
      child->parent_scope = scope;
      node.entries.push_back({{}, child.get()});
      subdirs.push_back(std::move(child));
    } else if (!filter || filter(path, name)) {
      node.entries.push_back({{std::move(path), 0}, nullptr});
    }
  }
  ::closedir(dir);
}

}  // namespace

// Gives the path to open relative to the start descriptor: with start "/a", "/a/b/c" becomes "b/c"
// and "/a" becomes ".". The start "/" already ends in the separator, so just one character is
// dropped.
std::string_view below_start(std::string_view path, const std::filesystem::path& start) {
  const std::string& s = start.native();
  if (path.size() <= s.size()) return ".";
  return path.substr(s == "/" ? 1 : s.size() + 1);
}

std::filesystem::path global_excludes_path() {
  const char* home = std::getenv("HOME");
  const std::filesystem::path home_dir = home ? home : "";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path config_dir = xdg && *xdg ? std::filesystem::path(xdg) : home_dir / ".config";
  std::vector<std::filesystem::path> configs;
  // When set, even to an empty string, this variable replaces both default files.
  if (const char* g = std::getenv("GIT_CONFIG_GLOBAL"); g != nullptr) {
    configs.push_back(g);
  } else {
    configs = {config_dir / "git" / "config", home_dir / ".gitconfig"};
  }
  std::optional<std::string> value;
  for (const auto& file : configs) {
    const std::string text = read_path(file);
    bool in_core = false;
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      std::string_view line = text::trim(rest.substr(0, nl));
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
      if (line.empty() || line.front() == '#' || line.front() == ';') continue;
      if (line.front() == '[') {
        // "[core]" has its "]" at index 5, so 4 characters are taken. Stopping at a space as well
        // reduces a header with a quoted subsection to its first word.
        const std::string_view section = line.substr(1, line.find_first_of(" ]") - 1);
        in_core = text::to_lowercase(section) == "core";
        continue;
      }
      if (!in_core) continue;
      const std::size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      if (text::to_lowercase(text::trim(line.substr(0, eq))) != "excludesfile") continue;
      std::string_view v = text::trim(line.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      // Later assignments overwrite earlier ones, so .gitconfig, read second, beats the file under
      // config_dir. An empty value still counts as set and suppresses the default path.
      value = std::string(v);
    }
  }
  if (value) {
    if (value->starts_with("~/")) return home_dir / value->substr(2);
    return *value;
  }
  return config_dir / "git" / "ignore";
}

std::vector<WalkedFile> collect_search_files(const std::filesystem::path& start, int start_fd,
                                             const FileFilter& filter, std::size_t threads,
                                             const LevelVisitor& visit) {
  struct stat st {};
  if (::fstat(start_fd, &st) != 0) return {};
  // A start that is itself a file is returned without consulting the ignore rules or the filter.
  if (S_ISREG(st.st_mode)) {
    std::vector<WalkedFile> one{{start.native(), 0}};
    if (visit) visit({&one[0]});
    return one;
  }
  if (!S_ISDIR(st.st_mode)) return {};

  // The scope of the start directory's parent: every directory above it.
  auto scope = std::make_shared<IgnoreScope>();
  auto global = std::make_shared<GitignoreRules>();
  global->add_lines(read_path(global_excludes_path()));
  scope->global = global;
  std::vector<std::string> ancestors;
  // Collected nearest first, so "/a/b/c" gives "/a/b", "/a", "/". The loop ends at the root, whose
  // parent is itself. The start is left out because read_directory loads its rules.
  for (std::filesystem::path p = start; p.has_parent_path() && p.parent_path() != p;) {
    p = p.parent_path();
    ancestors.push_back(p.native());
  }
  std::shared_ptr<const IgnoreScope> above = scope;
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    const int fd = ::open(it->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // An ancestor that cannot be opened contributes no rules, and the chain continues past it.
    if (fd < 0) continue;
    above = child_scope(*above, load_level(fd, *it));
    ::close(fd);
  }

  auto root = std::make_unique<DirNode>();
  root->path = start.native();
  root->parent_scope = above;
  // Owns every node until the function returns, since entries and level hold raw pointers. The
  // root goes in first, which the final pass relies on.
  std::vector<std::unique_ptr<DirNode>> all;
  std::vector<DirNode*> level{root.get()};
  all.push_back(std::move(root));
  // One deque per worker lets the callbacks add subdirectories without a lock. They are merged
  // only after parallel_for returns.
  std::vector<std::deque<std::unique_ptr<DirNode>>> found(threads);
  while (!level.empty()) {
    for (auto& f : found) f.clear();
    parallel_for(level.size(), threads, 4, [&](std::size_t i, std::size_t worker) {
      read_directory(*level[i], start, start_fd, filter, found[worker]);
    });
    level.clear();
    for (auto& f : found) {
      for (auto& d : f) {
        level.push_back(d.get());
        all.push_back(std::move(d));
      }
    }
  }

  std::vector<WalkedFile> files;
  struct Frame {
    DirNode* node;
    std::size_t next;
  };
  // Depth-first pass that puts a subdirectory's files where the directory itself was listed:
  // entries a, sub, z with x inside sub give a, sub/x, z. The result therefore does not depend on
  // which worker read what. The explicit stack keeps deep trees off the call stack.
  std::vector<Frame> stack{{all.front().get(), 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.node->entries.size()) {
      stack.pop_back();
      continue;
    }
    // next advances before any push, so the parent resumes after this entry. The push may
    // reallocate the stack and invalidate f, but e lives in the node and stays valid.
    DirNode::Entry& e = f.node->entries[f.next++];
    if (e.dir != nullptr) {
      stack.push_back({e.dir, 0});
    } else {
      files.push_back(std::move(e.file));
    }
  }
  return files;
}

}  // namespace nyx::workspace
