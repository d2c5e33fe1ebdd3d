#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/workspace/command_runner.hpp"
#include "core/workspace/file_system.hpp"
#include "core/workspace/path_resolver.hpp"
#include "core/workspace/read_wait.hpp"
#include "core/workspace/text_reader.hpp"

namespace nyx::common::tools {
class ConfinedRoot;
}

namespace nyx::workspace {

// A workspace that is a directory of the local file system. The root is held
// open as a descriptor; every path is looked up beneath it (links inside the
// root followed, none out of it) and what was looked up is what is read,
// written or listed, so a link swapped in meanwhile cannot lead outside.
// FIFOs, sockets and devices are refused, never opened for blocking reads.
// File work runs on the runtime's blocking pool; commands run in the calling
// task. Holds nothing mutable, so one value serves any number of concurrent
// calls.
class LocalWorkspaceBackend final : public WorkspacePathResolver,
                                    public WorkspaceFileSystem,
                                    public WorkspaceTextReader,
                                    public WorkspaceCommandRunner {
 public:
  // Canonicalises `root`; when that fails, keeps it as given and warns: every
  // later operation then fails at its own resolution (fail closed).
  explicit LocalWorkspaceBackend(std::filesystem::path root);

  // A whole-file read holds the file in memory: larger files are refused.
  // It also bounds one line of read_text_range.
  static constexpr std::uint64_t kMaxWholeReadBytes = 256ull << 20;
  // Read from the cache in about the time handing the read to the blocking
  // pool and back takes.
  static constexpr std::uint64_t kCachedReadBytes = kMostReadWithoutWaiting;

  const std::filesystem::path& root() const { return root_; }

  // A relative path is checked lexically; an absolute one must lie under the
  // root once symbolic links are resolved as far as it exists. A NUL byte
  // is refused.
  WorkspacePath normalize(std::string_view path) const override;
  // The normalized path under the root with every link that exists followed
  // (a missing tail kept as written); a link that leads nowhere, or out of
  // the root, does not resolve.
  std::string resolve_file(std::string_view path) const override;
  // The normalized path looked up beneath the root's descriptor, as reads
  // and writes look it up.
  std::optional<std::string> reached_path(std::string_view path) const override;

  // A file of at most kCachedReadBytes wholly in the kernel's caches is read
  // on the calling thread, any other off it; so for read_text_range.
  boost::asio::awaitable<std::string> read_text(WorkspacePath path) override;
  // Creates missing parent directories one by one; the text goes to a
  // temporary file beside the target that is renamed over it.
  boost::asio::awaitable<WorkspaceWriteOutcome> write_text(WorkspacePath path, std::string content) override;
  boost::asio::awaitable<std::vector<WorkspaceDirEntry>> list_dir(WorkspacePath path) override;
  // A line longer than kMaxWholeReadBytes is cut there, with a marker.
  boost::asio::awaitable<WorkspaceTextRange> read_text_range(WorkspacePath path, std::uint64_t offset,
                                                             std::uint64_t limit) override;

  // "bash -c" in the root (entered by its descriptor), in a group of its own with stdin from /dev/null.
  // The time-out bounds the whole command, its exit included: when it passes,
  // the group is killed and the outcome is timed_out with exit code -1.
  boost::asio::awaitable<CommandOutcome> exec(CommandRequest request) override;

 private:
  // `opened`, or the root opened now when it could not be at construction
  // (so a root made later still works). Throws ConfinementError.
  static std::shared_ptr<const common::tools::ConfinedRoot> confined_root(
      const std::filesystem::path& root, const std::shared_ptr<const common::tools::ConfinedRoot>& opened);

  std::filesystem::path root_;
  // Null when the root could not be opened at construction.
  std::shared_ptr<const common::tools::ConfinedRoot> confined_;
};

}  // namespace nyx::workspace
