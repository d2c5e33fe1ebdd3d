/*
 * Turns directory trees of agent files into definitions and feeds them to the registry. A loading
 * function opens a root and fills a Walk, which walk_dir carries through its recursion: it lists a
 * directory, descends into subdirectories and hands agent files to load_file, which reads, parses
 * and appends to the caller's vector. The Walk's helpers choose between plain and confined
 * lookups, so the walking code is the same for both. A Walk borrows the root descriptor and the
 * output vector, and both must outlive it.
 */
#include "core/subagent/loader/agent_dir_loader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/fs/read_file.hpp"
#include "base/fs/unique_fd.hpp"
#include "base/log.hpp"
#include "common/tools/confined_root.hpp"
#include "common/tools/open_beneath.hpp"
#include "core/subagent/agent_registry.hpp"
#include "core/subagent/loader/agent_file_parser.hpp"

namespace nyx::subagent::loader {
namespace {

constexpr std::string_view kLogTarget = "nyx_code_core::subagent::loader";

enum class FileKind { Markdown, Yaml, Other };

FileKind kind_of(std::string_view name) {
  // A name such as ".md" has no extension for std::filesystem, so it counts as Other.
  const std::string ext = std::filesystem::path(name).extension().string();
  if (ext == ".md") return FileKind::Markdown;
  if (ext == ".yaml" || ext == ".yml") return FileKind::Yaml;
  return FileKind::Other;
}

// Lookups under one opened directory: plain (links followed wherever they
// lead, for the user's own directories) or confined to a workspace root.
struct Walk {
  int root_fd = -1;
  std::string root_display;                // what messages show for the root
  std::optional<std::string> confined_to;  // canonical path of the root when confined
  DefinitionSource source = DefinitionSource::AgentFile;
  // Device and inode of the directories entered so far, which identify a directory whatever path
  // led to it. The set lasts for the whole walk, so two sibling links to one directory load its
  // files once.
  std::set<std::pair<dev_t, ino_t>> walked;
  std::vector<AgentDefinition>* out = nullptr;

  std::string display(const std::string& rel) const {
    return rel.empty() ? root_display : root_display + "/" + rel;
  }
  // The system calls reject an empty path, so the root itself is asked for as ".".
  std::string path_arg(const std::string& rel) const { return rel.empty() ? "." : rel; }

  // Returns a descriptor the caller must close, or a negated errno. open_file keeps the same
  // convention.
  int open_dir(const std::string& rel) const {
    if (confined_to) {
      return common::tools::open_beneath(root_fd, path_arg(rel), O_RDONLY | O_DIRECTORY, 0,
                                         common::tools::LinkPolicy::FollowInside, *confined_to);
    }
    const int fd = ::openat(root_fd, path_arg(rel).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
  }

  int stat_of(const std::string& rel, struct stat& st) const {
    if (confined_to) {
      return common::tools::stat_beneath(root_fd, rel, st, true, common::tools::LinkPolicy::FollowInside,
                                         *confined_to);
    }
    // Flags of 0 make fstatat follow links, so a link is classified by its target and a dangling
    // one gives an error.
    return ::fstatat(root_fd, rel.c_str(), &st, 0) == 0 ? 0 : -errno;
  }

  // A regular file, never blocking on a FIFO swapped in after the stat.
  int open_file(const std::string& rel) const {
    if (confined_to) {
      return common::tools::open_regular_beneath(root_fd, rel, common::tools::LinkPolicy::FollowInside,
                                                 *confined_to);
    }
    // With O_NONBLOCK, opening a FIFO that has no writer returns at once, and the fstat then
    // rejects it. Testing the descriptor instead of the path means the file checked is the file
    // read.
    const int fd = ::openat(root_fd, rel.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return -ENXIO;
    }
    return fd;
  }
};

void warn_unreadable_dir(const std::string& path) {
  NYX_LOG(Warn, kLogTarget, fmt::format("Failed to read agent directory: {}", path), {"path", path});
}

void load_file(Walk& w, const std::string& rel, FileKind kind) {
  const std::string path = w.display(rel);
  const int fd = w.open_file(rel);
  std::optional<std::string> content;
  if (fd >= 0) {
    fs::UniqueFd file(fd);
    try {
      content = fs::read_text_file(file.get(), path, kMaxAgentFileBytes);
    } catch (const fs::FileTooLarge&) {
      NYX_LOG(Warn, kLogTarget,
              fmt::format("Agent file larger than {} bytes, skipped: {}", kMaxAgentFileBytes, path),
              {"path", path});
      // Leaves here so that the general read warning below is not logged as well.
      return;
    } catch (const std::exception&) {
      // Unreadable or not UTF-8: warned below, as a file that would not open.
    }
  }
  if (!content) {
    NYX_LOG(Warn, kLogTarget, fmt::format("Failed to read agent file: {}", path), {"path", path});
    return;
  }
  try {
    AgentDefinition d = kind == FileKind::Markdown ? parse_agent_md(*content) : parse_agent_yaml(*content);
    // The parsers see only text, so the origin is stamped on afterwards.
    d.source = w.source;
    NYX_LOG(Debug, kLogTarget, fmt::format("Loaded agent '{}' from {}", d.name, path));
    w.out->push_back(std::move(d));
  } catch (const std::exception& e) {
    NYX_LOG(Warn, kLogTarget, fmt::format("Failed to parse agent file {}: {}", path, e.what()),
            {"path", path});
  }
}

// Depth first, with `rel` relative to the root and empty for the root itself. dir_fd stays open
// during the recursion, so a walk holds one such descriptor per level, up to 33 for depths 0 to
// 32.
void walk_dir(Walk& w, const std::string& rel, int depth) {
  const int fd = w.open_dir(rel);
  if (fd < 0) {
    warn_unreadable_dir(w.display(rel));
    return;
  }
  fs::UniqueFd dir_fd(fd);
  struct stat self {};
  if (::fstat(dir_fd.get(), &self) == 0 && !w.walked.insert({self.st_dev, self.st_ino}).second) {
    NYX_LOG(Warn, kLogTarget, fmt::format("Skipping agent directory already walked: {}", w.display(rel)),
            {"path", w.display(rel)});
    return;
  }
  // fdopendir takes over the descriptor and closedir closes it. The duplicate leaves dir_fd to its
  // own owner; sharing one descriptor would close it twice.
  const int list_fd = ::dup(dir_fd.get());
  DIR* listing = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
  if (!listing) {
    if (list_fd >= 0) ::close(list_fd);
    warn_unreadable_dir(w.display(rel));
    return;
  }
  // The names are copied because an entry may be overwritten by the next readdir. Finishing the
  // list first also lets the listing close before the recursion, so deep trees do not hold a
  // second descriptor per level.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);

  for (const auto& name : names) {
    const std::string child = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    // A dangling link, an entry that has just vanished or a confined link that leaves the root
    // ends here without a warning.
    if (w.stat_of(child, st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The starting directory has depth 0, so a directory at depth 32 is still read and one at
      // depth 33 is skipped.
      if (depth + 1 > kMaxAgentDirDepth) {
        NYX_LOG(Warn, kLogTarget,
                fmt::format("Agent directory nested too deeply, skipped: {}", w.display(child)),
                {"path", w.display(child)});
        continue;
      }
      walk_dir(w, child, depth + 1);
    } else if (S_ISREG(st.st_mode)) {
      const FileKind kind = kind_of(name);
      if (kind != FileKind::Other) load_file(w, child, kind);
    }
  }
}

// `dir` relative to `workspace` when it lies in it (compared as written,
// links are the confined reader's business).
std::optional<std::string> inside(const std::filesystem::path& workspace, const std::filesystem::path& dir) {
  const auto ws = std::filesystem::absolute(workspace).lexically_normal();
  const auto rel = std::filesystem::absolute(dir).lexically_normal().lexically_relative(ws);
  // With workspace "/w", "/w/x/../agents" gives "agents" and "/w" gives ".", both inside, while
  // "/w2" gives "../w2" and is outside. Comparing the first component, not a text prefix, keeps a
  // directory named "..a" inside.
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return rel.string();
}

}  // namespace

void load_agents_from_dir_inner(const std::filesystem::path& dir, std::vector<AgentDefinition>& agents) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    warn_unreadable_dir(dir.string());
    return;
  }
  fs::UniqueFd root(fd);
  Walk w;
  w.root_fd = root.get();
  w.root_display = dir.string();
  w.out = &agents;
  walk_dir(w, "", 0);
}

std::vector<AgentDefinition> load_agents_from_dir(const std::filesystem::path& dir) {
  std::vector<AgentDefinition> out;
  load_agents_from_dir_inner(dir, out);
  return out;
}

void load_workspace_agents(const std::filesystem::path& workspace, std::string_view rel,
                           std::vector<AgentDefinition>& agents, DefinitionSource source) {
  const std::string display = (workspace / std::string(rel)).string();
  std::optional<common::tools::ConfinedRoot> root;
  try {
    root.emplace(workspace);
  } catch (const std::exception&) {
    warn_unreadable_dir(display);
    return;
  }
  // The confined lookups need the canonical path as well as the descriptor. Without it the
  // directory is given up, since an unset confined_to would mean a plain walk.
  const auto canonical = common::tools::ConfinedRoot::path_of(root->fd());
  if (!canonical) {
    warn_unreadable_dir(display);
    return;
  }
  Walk w;
  w.root_fd = root->fd();
  w.root_display = workspace.string();
  w.confined_to = *canonical;
  w.source = source;
  w.out = &agents;
  walk_dir(w, std::string(rel), 0);
}

std::optional<std::filesystem::path> home_directory() {
  const char* home = std::getenv("HOME");
  if (!home) home = std::getenv("USERPROFILE");
  if (!home) return std::nullopt;
  return std::filesystem::path(home);
}

std::vector<AgentDefinition> load_agent_dir(const std::filesystem::path& dir,
                                            const std::optional<std::filesystem::path>& workspace,
                                            DefinitionSource source) {
  std::vector<AgentDefinition> agents;
  if (auto rel = workspace ? inside(*workspace, dir) : std::nullopt) {
    load_workspace_agents(*workspace, *rel, agents, source);
  } else {
    // `source` is not used on this branch: the definitions keep the Walk's default, AgentFile.
    load_agents_from_dir_inner(dir, agents);
  }
  return agents;
}

// The order of the blocks is the precedence between same-named agents, so moving one changes which
// definition wins.
void register_agent_directories(AgentRegistry& registry, const AgentDirectories& dirs) {
  // Each directory is read completely before its agents are registered.
  const auto register_all = [&](std::vector<AgentDefinition> agents) {
    for (auto& a : agents) registry.register_agent(std::move(a));
  };
  for (const auto& dir : dirs.config_dirs)
    register_all(load_agent_dir(dir, dirs.workspace, DefinitionSource::WorkspaceFile));
  // The home directories are walked unconfined, so links in them may lead anywhere.
  if (dirs.home) {
    register_all(load_agents_from_dir(*dirs.home / ".claude" / "agents"));
    register_all(load_agents_from_dir(*dirs.home / ".nyx" / "agents"));
  }
  if (dirs.workspace) {
    for (const std::string_view rel : {".claude/agents", ".nyx/agents"}) {
      std::vector<AgentDefinition> agents;
      load_workspace_agents(*dirs.workspace, rel, agents);
      register_all(std::move(agents));
    }
  }
  // Marked AgentFile even when the directory lies in the workspace, unlike the configured
  // directories above.
  for (const auto& dir : dirs.option_dirs)
    register_all(load_agent_dir(dir, dirs.workspace, DefinitionSource::AgentFile));
}

}  // namespace nyx::subagent::loader
