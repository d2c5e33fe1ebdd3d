#pragma once

#include <filesystem>

#include "core/workspace/search.hpp"

namespace nyx::workspace {

// Glob and grep over a local workspace. Both run on the blocking pool and
// spread their work over the machine's cores; results do not depend on how
// the work was spread. Neither takes a lock; neither is interrupted once
// started.
//
// glob: the pattern's components are matched entry by entry from the base
// directory (which is taken literally, never as pattern syntax); symbolic
// links are followed, but a "**" never re-enters a directory it is already
// inside. Results are canonical, inside the root, sorted by their text.
//
// grep: the files of an ignore-aware walk (see ignore_walk.hpp) that are
// valid UTF-8, searched line by line, reported in walk order, one window per
// matching line, until the output passes max_output_bytes. A file filter
// without "/" is matched against file names, one with "/" against the
// workspace-relative path.
class LocalWorkspaceSearch final : public WorkspaceSearch {
 public:
  // `root` must be canonical.
  explicit LocalWorkspaceSearch(std::filesystem::path root) : root_(std::move(root)) {}

  boost::asio::awaitable<WorkspaceGlobResult> glob(WorkspaceGlobRequest request) override;
  boost::asio::awaitable<WorkspaceGrepOutcome> grep(WorkspaceGrepRequest request) override;
  boost::asio::awaitable<WorkspaceGrepOutcome> grep_with_sources(WorkspaceGrepRequest request) override;

 private:
  std::filesystem::path root_;
};

}  // namespace nyx::workspace
