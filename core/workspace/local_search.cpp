/*
 * Finds files by glob and searches their contents by pattern, with several threads on the blocking
 * pool. A glob expands component by component, one level of pending entries at a time; paths that
 * went through links are resolved and checked at the end, and the result is sorted. A grep
 * searches files while the directory walk still goes on, then lets workers search what was left,
 * and joins the results under a mutex in walk order until the output budget is spent. Thread
 * timing thus decides when a file is searched, not where its matches stand.
 */
#include "core/workspace/local_search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/fs/os_error.hpp"
#include "base/fs/unique_fd.hpp"
#include "base/log.hpp"
#include "base/text/lossy_decode.hpp"
#include "base/text/utf8.hpp"
#include "common/tools/confined_root.hpp"
#include "common/tools/path_confinement.hpp"
#include "common/tools/relative_path.hpp"
#include "core/workspace/display_escape.hpp"
#include "core/workspace/glob_pattern.hpp"
#include "core/workspace/grep_file.hpp"
#include "core/workspace/ignore_walk.hpp"
#include "core/workspace/parallel_for.hpp"
#include "core/workspace/path_wildcard.hpp"

namespace nyx::workspace {

using common::tools::ConfinedRoot;
using common::tools::LinkPolicy;

namespace {

constexpr std::string_view kSearchLogTarget = "nyx_code_core::workspace::local";

// The path below the root ("" for the root itself), or nothing when outside.
std::optional<std::string_view> below_root(std::string_view path, const std::string& root) {
  if (!common::tools::starts_with_components(path, root)) return std::nullopt;
  // "/" is its own separator, so one character is cut; below "/ws" the separator is cut as well,
  // and "/ws/a.txt" gives "a.txt".
  if (root == "/") return path.substr(1);
  if (path.size() <= root.size()) return std::string_view();
  return path.substr(root.size() + 1);
}

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// ---- glob ----

struct DirKey {
  // Device and inode identify a directory whatever path led to it. The shared parent pointer lets
  // siblings reuse one chain.
  dev_t dev;
  ino_t ino;
  std::shared_ptr<const DirKey> parent;
};

struct GlobTodo {
  std::string path;
  bool is_dir = false;
  std::size_t idx = 0;
  bool linked = false;                   // reached through a link or a "." / ".." step: canonicalise
  std::shared_ptr<const DirKey> inside;  // directories a "**" has entered, innermost first
};

// Value of GlobTodo::idx for an entry that has met every component; as the largest size_t it
// cannot be a real index.
constexpr std::size_t kDone = static_cast<std::size_t>(-1);

// Every look at the file system goes through the root's descriptor, so a
// link (one that was there, or one swapped in) is followed only while it
// stays inside the root.
class GlobExpansion {
 public:
  GlobExpansion(const ParsedGlob& glob, const ConfinedRoot& root) : glob_(glob), root_(root) {}

  // `path` below the root ("." for the root); a path that lexically leaves
  // it is looked up as such and refused beneath the descriptor.
  std::string_view rel(const std::string& path) const {
    const auto r = below_root(path, root_.path().native());
    return r ? (r->empty() ? std::string_view(".") : *r) : std::string_view("..");
  }
  bool stat(const std::string& path, struct stat& st, bool follow) const {
    return common::tools::stat_beneath(root_.fd(), rel(path), st, follow, LinkPolicy::FollowInside,
                                       root_.path().native()) == 0;
  }

  void fill(std::vector<GlobTodo>& todo, std::size_t idx, const GlobTodo& at) const {
    const GlobComponent& c = glob_.components[idx];
    const auto add = [&](std::string next, bool is_dir, bool linked) {
      GlobTodo t{std::move(next), is_dir, kDone, linked, at.inside};
      if (idx + 1 == glob_.components.size()) {
        todo.push_back(std::move(t));
      } else {
        fill(todo, idx + 1, t);
      }
    };
    if (c.literal) {
      std::string next = join(at.path, *c.literal);
      if (*c.literal == "." || *c.literal == "..") {
        // A step through the directory or its parent, never a result: a glob
        // names entries, not the directory it starts from.
        if (at.is_dir && idx + 1 < glob_.components.size()) add(std::move(next), true, true);
        return;
      }
      struct stat st {};
      // Not followed here, so a dangling link still counts as an entry; it is just not a
      // directory.
      if (!stat(next, st, false)) return;
      bool is_dir = S_ISDIR(st.st_mode);
      const bool link = S_ISLNK(st.st_mode);
      if (link) {
        struct stat target {};
        is_dir = stat(next, target, true) && S_ISDIR(target.st_mode);
      }
      add(std::move(next), is_dir, at.linked || link);
      return;
    }
    if (!at.is_dir) return;
    std::shared_ptr<const DirKey> inside = at.inside;
    if (c.recursive) {
      struct stat st {};
      if (!stat(at.path, st, true)) return;
      // Only directories on the way down are compared: one reached by two separate routes is
      // entered twice, but a link back to an enclosing directory ends the descent.
      for (const DirKey* k = inside.get(); k != nullptr; k = k->parent.get()) {
        if (k->dev == st.st_dev && k->ino == st.st_ino) return;  // a cycle of links
      }
      inside = std::make_shared<const DirKey>(DirKey{st.st_dev, st.st_ino, inside});
    }
    const int fd = common::tools::open_beneath(root_.fd(), rel(at.path), O_RDONLY | O_DIRECTORY, 0,
                                               LinkPolicy::FollowInside, root_.path().native());
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (d == nullptr) {
      // open_beneath reports an error as a negative number, fdopendir through errno, which has to
      // be read before close can change it. A successful fdopendir owns the descriptor and
      // closedir releases it; after a failure it must be closed here.
      const int err = fd >= 0 ? errno : -fd;
      if (fd >= 0) ::close(fd);
      warn(fmt::format("attempting to read `{}` resulted in an error: {}", at.path, fs::os_error_text(err)));
      return;
    }
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      std::string child = join(at.path, name);
      unsigned type = e->d_type;
      // Some file systems leave d_type unset. Without this lookup their directories would pass for
      // files and not be entered.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      bool is_dir = type == DT_DIR;
      if (type == DT_LNK) {
        struct stat st {};
        is_dir = stat(child, st, true) && S_ISDIR(st.st_mode);
      }
      // Children keep idx, as their names have not been matched yet. The link mark is inherited,
      // because below a linked directory the path is no longer canonical.
      todo.push_back({std::move(child), is_dir, idx, at.linked || type == DT_LNK, inside});
    }
    ::closedir(d);
  }

  void process(std::vector<GlobTodo>& todo, std::vector<GlobTodo>& found, GlobTodo t) const {
    const std::size_t n = glob_.components.size();
    if (t.idx == kDone) {
      if (!glob_.require_dir || t.is_dir) found.push_back(std::move(t));
      return;
    }
    std::size_t i = t.idx;
    if (glob_.components[i].recursive) {
      if (t.is_dir) {
        fill(todo, i, t);
        if (i == n - 1) {
          found.push_back(std::move(t));
          return;
        }
      } else if (i == n - 1) {
        return;
      }
      ++i;
    }
    const std::string_view name = std::string_view(t.path).substr(t.path.rfind('/') + 1);
    if (!text::is_valid_utf8(name)) return;
    const GlobComponent& c = glob_.components[i];
    // A literal is compared here only right after a "**"; elsewhere fill() has already looked it
    // up.
    if (!(c.literal ? *c.literal == name : c.name->matches(name))) return;
    if (i == n - 1) {
      if (!glob_.require_dir || t.is_dir) found.push_back(std::move(t));
    } else {
      fill(todo, i + 1, t);
    }
  }

 private:
  static void warn(const std::string& text) {
    if (log::enabled(log::Level::Warn)) {
      log::emit(log::Level::Warn, kSearchLogTarget, "Glob entry error: " + text, {{"error", text}});
    }
  }

  const ParsedGlob& glob_;
  const ConfinedRoot& root_;
};

WorkspaceGlobResult run_glob(const ConfinedRoot& root, const std::filesystem::path& base,
                             const ParsedGlob& glob) {
  WorkspaceGlobResult result;
  if (glob.components.empty()) return result;
  const GlobExpansion expansion(glob, root);
  const std::size_t threads = search_threads();
  std::vector<GlobTodo> level;
  expansion.fill(level, 0, GlobTodo{base.native(), true, 0, false, nullptr});
  // One list of each kind per worker, so process() needs no lock; they are merged after
  // parallel_for returns.
  std::vector<std::vector<GlobTodo>> next(threads), found(threads);
  while (!level.empty()) {
    parallel_for(level.size(), threads, 64, [&](std::size_t i, std::size_t w) {
      expansion.process(next[w], found[w], std::move(level[i]));
    });
    level.clear();
    for (auto& n : next) {
      std::move(n.begin(), n.end(), std::back_inserter(level));
      n.clear();
    }
  }
  const std::string& root_text = root.path().native();
  for (auto& part : found) {
    for (auto& t : part) {
      std::string path = std::move(t.path);
      if (t.linked) {
        // Canonical through the descriptor: a link out of the root is refused
        // here, never followed; a dangling one inside stays as found.
        const int fd = common::tools::open_beneath(root.fd(), expansion.rel(path), O_PATH, 0,
                                                   LinkPolicy::FollowInside, root_text);
        if (fd >= 0) {
          const fs::UniqueFd at(fd);
          path = root.real_path(fd, expansion.rel(path));
        } else if (fd == -EXDEV || fd == -ELOOP) {
          continue;
        }
      }
      const auto rel = below_root(path, root_text);
      if (!rel) continue;  // a link out of the workspace
      result.paths.push_back(pathbuf_to_workspace_path(std::filesystem::path(std::string(*rel))));
    }
  }
  // Which worker found a path depends on timing; sorting makes the order repeatable.
  std::stable_sort(result.paths.begin(), result.paths.end());
  return result;
}

// ---- grep ----

struct GrepSlot {
  std::atomic<bool> done{false};
  FileGrepResult result;
};

WorkspaceGrepOutcome run_grep(const common::tools::ConfinedRoot& confined,
                              const WorkspaceGrepRequest& request, const GrepProgram& program) {
  const std::string& root_text = confined.path().native();
  const std::optional<std::string>& filter_text = request.glob;
  const std::uint64_t context = request.context_lines;
  const std::uint64_t limit = request.max_output_bytes;
  // The start is looked up once, links inside the root followed; below it
  // every directory and file is opened from its descriptor with no link
  // followed, so nothing swapped in during the walk leads out.
  const fs::UniqueFd start_fd = confined.open(request.path, O_PATH);
  const std::filesystem::path start = confined.real_path(start_fd.get(), request.path);
  struct stat start_st {};
  // A start that is a regular file has no paths below it, so open_walked opens it from the root by
  // the requested path, and links inside the root may be followed again.
  const bool single_file = ::fstat(start_fd.get(), &start_st) == 0 && S_ISREG(start_st.st_mode);
  const auto open_walked = [&](const std::string& path) {
    const int fd = single_file ? common::tools::open_regular_beneath(confined.fd(), request.path,
                                                                     LinkPolicy::FollowInside, root_text)
                               : common::tools::open_regular_beneath(start_fd.get(), below_start(path, start),
                                                                     LinkPolicy::Refuse);
    return fs::UniqueFd(fd);
  };
  const auto workspace_path = [&](const std::string& path) {
    const auto rel = below_root(path, root_text);
    return pathbuf_to_workspace_path(std::filesystem::path(rel ? std::string(*rel) : path));
  };

  FileFilter filter;
  std::optional<WildcardMatcher> matcher;
  if (filter_text) {
    try {
      matcher.emplace(compile_path_wildcard(*filter_text, true));
    } catch (const Error&) {
      // a filter that does not compile filters nothing
    }
  }
  if (matcher) {
    if (filter_text->find('/') != std::string::npos) {
      filter = [&](std::string_view path, std::string_view) {
        const auto rel = below_root(path, root_text);
        return rel && matcher->matches(*rel);
      };
    } else {
      filter = [&](std::string_view, std::string_view name) { return matcher->matches(name); };
    }
  }

  const std::size_t threads = search_threads();
  // Searches run ahead of the output in walk order as far as they like, as
  // long as what waits to be taken stays small: files without matches leave
  // nothing behind, so only a wave of heavily matching files holds them back.
  const std::uint64_t waiting_cap = (std::uint64_t{32} << 20) + std::min<std::uint64_t>(limit, 1ull << 30);
  std::atomic<std::uint64_t> waiting{0};
  const auto weight = [](const FileGrepResult& r) {
    std::uint64_t bytes = 0;
    for (const auto& w : r.windows) bytes += w.text.size();
    return bytes;
  };
  // Stop flag for searches made during the walk. It stays false, as nobody can tell yet whether
  // the output will have room for them.
  const std::atomic<bool> never{false};

  // Files are searched level by level while the walk goes on; their place in
  // the output is known only once it has ended.
  const std::function<std::string(const std::string&)> display_of = [&](const std::string& path) {
    return escape_control_chars_for_display(workspace_path(path).as_str());
  };
  // Both are indexed by file id, not by place in the output. A deque grows at its end without
  // moving its elements, and a char per file gives each worker its own byte to write.
  std::deque<FileGrepResult> early;
  std::deque<char> searched;
  const auto search_level = [&](const std::vector<const WalkedFile*>& level) {
    // Grown before the workers start, so they never resize. The last file of a level must have its
    // highest id, or a write would run past the end.
    early.resize(level.back()->id + 1);
    searched.resize(level.back()->id + 1, 0);
    parallel_for(level.size(), threads, 16, [&](std::size_t i, std::size_t) {
      if (waiting.load(std::memory_order_relaxed) > waiting_cap) return;  // searched in order later
      const WalkedFile& f = *level[i];
      FileGrepResult& r = early[f.id];
      const fs::UniqueFd file = open_walked(f.path);
      r = grep_file(program, file.get(), {f.path, &display_of, context, limit}, never);
      waiting.fetch_add(weight(r), std::memory_order_relaxed);
      searched[f.id] = 1;
    });
  };
  const std::vector<WalkedFile> walked =
      collect_search_files(start, start_fd.get(), filter, threads, search_level);
  const std::size_t n = walked.size();
  auto slots = std::make_unique<GrepSlot[]>(n);
  for (std::size_t i = 0; i < n; ++i) {
    // `i` is the place in the output, the id only leads to the early result. A file skipped at the
    // cap has no mark and is left to the workers; the size check covers ids that no level reached.
    if (walked[i].id < searched.size() && searched[walked[i].id]) {
      slots[i].result = std::move(early[walked[i].id]);
      slots[i].done.store(true, std::memory_order_relaxed);
    }
  }
  early.clear();
  const auto path_of = [&](std::size_t i) -> const std::string& { return walked[i].path; };

  WorkspaceGrepOutcome out;
  out.sources.emplace();
  std::mutex out_mu;
  std::size_t frontier = 0;  // guarded by out_mu
  std::atomic<std::size_t> frontier_seen{0};
  std::atomic<std::uint64_t> emitted_seen{0};
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> next{0};
  std::uint64_t emitted = 0;

  // Takes finished files into the output in walk order.
  const auto assemble = [&] {
    std::lock_guard lock(out_mu);
    // Stops at the first unfinished file even if later ones are ready: with files 0 and 2 done
    // only 0 is taken, and the call after file 1 finishes takes both 1 and 2.
    while (frontier < n && !out.truncated && slots[frontier].done.load(std::memory_order_acquire)) {
      FileGrepResult r = std::move(slots[frontier].result);
      const std::string& path = path_of(frontier);
      ++frontier;
      waiting.fetch_sub(weight(r), std::memory_order_relaxed);
      if (!r.usable || (r.windows.empty() && !r.cut)) continue;
      ++out.file_count;
      bool first = true;
      for (auto& w : r.windows) {
        // Tested first, so that the unsigned `limit - emitted` below cannot wrap.
        if (emitted > limit) {
          out.truncated = true;
          break;
        }
        if (first) out.sources->push_back(workspace_path(path));
        first = false;
        // A window's context fits what is left of the budget.
        const bool trimmed = fit_window(w, limit - emitted);
        emitted += w.text.size();
        out.output += w.text;
        ++out.match_count;
        if (trimmed) {
          out.truncated = true;
          break;
        }
      }
      if (r.cut) out.truncated = true;
    }
    // Copies for workers, which read them without the mutex. They may lag, but both values only
    // grow, so a late reader just waits a little longer or searches a little more than needed.
    frontier_seen.store(frontier, std::memory_order_release);
    emitted_seen.store(emitted, std::memory_order_release);
    if (out.truncated) stop.store(true);
  };

  const auto worker = [&] {
    for (std::size_t i = next.fetch_add(1); i < n && !stop.load(); i = next.fetch_add(1)) {
      if (slots[i].done.load(std::memory_order_acquire)) continue;  // searched during the walk
      // The file at the front may still be in another worker's hands: take
      // what is ready, and let that worker run.
      while (waiting.load(std::memory_order_relaxed) > waiting_cap && i > frontier_seen.load() &&
             !stop.load()) {
        // The worker holding the file at the front fails the `i > frontier_seen` test and goes on
        // to search, so one can always move the front and bring `waiting` down.
        assemble();
        std::this_thread::yield();
      }
      if (stop.load()) break;
      // The budget is what was left when this search began: a limit of 1000 with 300 emitted gives
      // 700. Files ahead of it may still use part of that, and assemble() then trims.
      const std::uint64_t before = emitted_seen.load(std::memory_order_acquire);
      const fs::UniqueFd file = open_walked(path_of(i));
      slots[i].result = grep_file(
          program, file.get(), {path_of(i), &display_of, context, limit > before ? limit - before : 0}, stop);
      waiting.fetch_add(weight(slots[i].result), std::memory_order_relaxed);
      // Release, after the result is written: whoever sees `done` with acquire in assemble() also
      // sees the whole result.
      slots[i].done.store(true, std::memory_order_release);
      assemble();
    }
  };
  parallel_for(std::min(threads, n), threads, 1, [&](std::size_t, std::size_t) { worker(); });
  // Needed when the walk has already searched every file: the workers then skip each index and
  // none of them calls assemble().
  assemble();
  return out;
}

}  // namespace

boost::asio::awaitable<WorkspaceGlobResult> LocalWorkspaceSearch::glob(WorkspaceGlobRequest request) {
  validate_relative_pattern(request.pattern, "glob pattern");
  // Backslashes count as separators in the copy; the request keeps the pattern as typed for the
  // error message.
  std::string pattern = request.pattern;
  std::replace(pattern.begin(), pattern.end(), '\\', '/');
  // The job owns copies of the root and the request, so it does not depend on this object while it
  // runs.
  auto job = async::spawn_blocking([root = root_, request, pattern] {
    const ConfinedRoot confined(root);
    const fs::UniqueFd base_fd = confined.open(request.path, O_PATH);
    const std::filesystem::path base = confined.real_path(base_fd.get(), request.path);
    ParsedGlob parsed;
    try {
      parsed = parse_glob_pattern(pattern);
    } catch (const GlobPatternError& e) {
      throw Error(fmt::format("Invalid glob pattern '{}': {}", request.pattern, e.text()));
    }
    return run_glob(confined, base, parsed);
  });
  co_return co_await std::move(job);
}

boost::asio::awaitable<WorkspaceGrepOutcome> LocalWorkspaceSearch::grep(WorkspaceGrepRequest request) {
  WorkspaceGrepOutcome out = co_await grep_with_sources(std::move(request));
  out.sources.reset();
  co_return out;
}

boost::asio::awaitable<WorkspaceGrepOutcome> LocalWorkspaceSearch::grep_with_sources(
    WorkspaceGrepRequest request) {
  if (request.glob) validate_relative_pattern(*request.glob, "grep glob filter");
  // Built once and shared read-only by the job and its workers.
  auto program = std::make_shared<const GrepProgram>(request.pattern, request.case_insensitive);
  auto job = async::spawn_blocking([root = root_, program, request] {
    const ConfinedRoot confined(root);
    return run_grep(confined, request, *program);
  });
  co_return co_await std::move(job);
}

}  // namespace nyx::workspace
