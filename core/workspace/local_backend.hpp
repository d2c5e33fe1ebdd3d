#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/workspace/command_runner.hpp"
#include "core/workspace/file_system.hpp"
#include "core/workspace/path_resolver.hpp"
#include "core/workspace/text_reader.hpp"

namespace nyx::workspace {

// A workspace that is a directory of the local file system. Every path is
// resolved against the real file system (symbolic links included) before it
// is touched, and refused when it leaves the root. File work runs on the
// runtime's blocking pool; commands run in the calling task. Holds no state
// besides the root, so one value serves any number of concurrent calls.
class LocalWorkspaceBackend final : public WorkspacePathResolver,
                                    public WorkspaceFileSystem,
                                    public WorkspaceTextReader,
                                    public WorkspaceCommandRunner {
 public:
  // Canonicalises `root`; when that fails, keeps it as given and warns: every
  // later operation then fails at its own resolution (fail closed).
  explicit LocalWorkspaceBackend(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }

  // A relative path is checked lexically; an absolute one must lie under the
  // root once symbolic links are resolved as far as it exists.
  WorkspacePath normalize(std::string_view path) const override;
  // The normalized path under the root with every link that exists followed
  // (a missing tail kept as written); a link that leads nowhere, or out of
  // the root, does not resolve.
  std::string resolve_file(std::string_view path) const override;

  boost::asio::awaitable<std::string> read_text(WorkspacePath path) override;
  // Creates missing parent directories; writes in place (no temporary file).
  boost::asio::awaitable<WorkspaceWriteOutcome> write_text(WorkspacePath path, std::string content) override;
  boost::asio::awaitable<std::vector<WorkspaceDirEntry>> list_dir(WorkspacePath path) override;
  boost::asio::awaitable<WorkspaceTextRange> read_text_range(WorkspacePath path, std::uint64_t offset,
                                                             std::uint64_t limit) override;

  // "bash -c" in the root, in a group of its own with stdin from /dev/null.
  // The time-out bounds the whole command, its exit included: when it passes,
  // the group is killed and the outcome is timed_out with exit code -1.
  boost::asio::awaitable<CommandOutcome> exec(CommandRequest request) override;

 private:
  std::filesystem::path root_;
};

}  // namespace nyx::workspace
