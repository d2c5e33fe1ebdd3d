/*
 * Keeps workflow histories inside the workspace by reaching .nyx and .nyx/workflow from a confined
 * root descriptor, with links refused at each level. One path inspects the levels, and a history
 * file if asked, and returns a refusal as text. The other builds an opener for the event store
 * that repeats the refusal while opening, where it throws FlowError instead. Both take their
 * wording for links and non-directories from the same helpers.
 */
#include "core/dynamic_workflow/history_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/fs/unique_fd.hpp"
#include "common/tools/confined_root.hpp"
#include "common/tools/open_beneath.hpp"
#include "flow/error/flow_error.hpp"

namespace nyx::dynamic_workflow {
namespace {

using common::tools::LinkPolicy;

std::string symlinked_directory(std::string_view display) {
  return fmt::format("refusing to use symlinked dynamic workflow directory {}", display);
}
std::string not_a_directory(std::string_view display) {
  return fmt::format("dynamic workflow path {} exists but is not a directory", display);
}

// stat_beneath gives a negated errno. Only a missing entry passes; other errors refuse, so a level
// that cannot be inspected is not taken for an absent one.
std::optional<std::string> refuse_directory(int root_fd, std::string_view rel) {
  struct stat st {};
  const int rc = common::tools::stat_beneath(root_fd, rel, st, false, LinkPolicy::Refuse);
  if (rc == -ENOENT) return std::nullopt;
  if (rc != 0) return fmt::format("inspect dynamic workflow path {}", rel);
  if (S_ISLNK(st.st_mode)) return symlinked_directory(rel);
  if (!S_ISDIR(st.st_mode)) return not_a_directory(rel);
  return std::nullopt;
}

std::optional<std::string> refuse_history_file(int root_fd, std::string_view rel, const std::string& full) {
  struct stat st {};
  const int rc = common::tools::stat_beneath(root_fd, rel, st, false, LinkPolicy::Refuse);
  if (rc == -ENOENT) return std::nullopt;
  if (rc != 0) return fmt::format("inspect dynamic workflow history {}", full);
  if (S_ISLNK(st.st_mode))
    return fmt::format("refusing to read or append symlinked dynamic workflow history {}", full);
  // S_ISREG also turns down FIFOs and devices, not just directories.
  if (!S_ISREG(st.st_mode))
    return fmt::format("dynamic workflow history path {} exists but is not a file", full);
  return std::nullopt;
}

// One level below `parent`, opened for listing; invalid (errno ENOENT) when
// missing and not to be made.
fs::UniqueFd open_level(int parent, std::string_view name, std::string_view display, bool create) {
  // Opens at most twice: a level missing on the first try is made and opened again, and one still
  // missing then is returned as invalid instead of looping.
  for (int attempt = 0;; ++attempt) {
    const int fd = common::tools::open_beneath(parent, name, O_RDONLY | O_DIRECTORY, 0, LinkPolicy::Refuse);
    if (fd >= 0) return fs::UniqueFd(fd);
    if (fd == -ENOENT && create && attempt == 0) {
      // EEXIST means something else made the entry meanwhile; the second open then judges what it
      // is.
      if (::mkdirat(parent, std::string(name).c_str(), 0700) != 0 && errno != EEXIST) {
        throw flow::FlowError::io(flow::IoError::from_errno(errno));
      }
      continue;
    }
    if (fd == -ENOENT) {
      errno = ENOENT;
      return {};
    }
    if (fd == -ELOOP) throw flow::FlowError::store(symlinked_directory(display));
    if (fd == -ENOTDIR) throw flow::FlowError::store(not_a_directory(display));
    throw flow::FlowError::io(flow::IoError::from_errno(-fd));
  }
}

}  // namespace

std::optional<std::string> refuse_history_location(const std::filesystem::path& root,
                                                   std::optional<std::string_view> run_id) {
  std::optional<common::tools::ConfinedRoot> confined;
  try {
    confined.emplace(root);
  } catch (const common::tools::ConfinementError&) {
    return fmt::format("inspect dynamic workflow path {}", kHistoryParent);
  }
  if (auto refused = refuse_directory(confined->fd(), kHistoryParent)) return refused;
  if (auto refused = refuse_directory(confined->fd(), kHistoryDirectory)) return refused;
  // An id that cannot name a file skips the file check.
  if (run_id && flow::is_file_safe_run_id(*run_id)) {
    const auto name = fmt::format("{}/{}.jsonl", kHistoryDirectory, *run_id);
    return refuse_history_file(confined->fd(), name, (root / name).string());
  }
  return std::nullopt;
}

flow::LocalFileEventStore::RootOpener confined_history_opener(std::filesystem::path root) {
  // The root is opened anew on each call, and the second level is looked up from the first one's
  // descriptor, so swapping .nyx in between cannot redirect it.
  return [root = std::move(root)](bool create) {
    const common::tools::ConfinedRoot confined(root);
    auto parent = open_level(confined.fd(), kHistoryParent, kHistoryParent, create);
    if (!parent) return parent;
    return open_level(parent.get(), "workflow", kHistoryDirectory, create);
  };
}

}  // namespace nyx::dynamic_workflow
