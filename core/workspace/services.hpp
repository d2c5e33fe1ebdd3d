#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "async/clock.hpp"
#include "async/timeout.hpp"
#include "base/debug/duration.hpp"
#include "core/error/workspace_error.hpp"
#include "core/workspace/command_runner.hpp"
#include "core/workspace/file_system.hpp"
#include "core/workspace/git.hpp"
#include "core/workspace/path_resolver.hpp"
#include "core/workspace/search.hpp"
#include "core/workspace/text_reader.hpp"

namespace nyx::workspace {

// The runtime the code-intelligence tools use; they define it.
class CodeIntelligenceRuntime;

namespace s3 {
struct S3BackendConfig;
class S3WorkspaceBackend;
}  // namespace s3
namespace remote_git {
struct RemoteGitBackendConfig;
}  // namespace remote_git

// How the workspace is named: its identity, and what display_path puts in
// front of relative paths.
struct WorkspaceRef {
  std::string root;
  std::string display_root;
};

// Fields shared by the bundle and its builder, in order.
struct WorkspaceHandles {
  WorkspaceRef workspace;
  std::optional<std::chrono::nanoseconds> operation_timeout;  // absent: no time-out
  std::shared_ptr<WorkspacePathResolver> path_resolver;
  std::shared_ptr<WorkspaceFileSystem> file_system;
  std::shared_ptr<WorkspaceFileSystemExt> versioned_file_system;
  std::shared_ptr<WorkspaceTextReader> text_reader;
  std::shared_ptr<WorkspaceCommandRunner> command_runner;
  std::shared_ptr<WorkspaceSearch> search;
  std::shared_ptr<CodeIntelligenceRuntime> code_intelligence;
  std::shared_ptr<WorkspaceGit> git;
  std::shared_ptr<WorkspaceGitStashProvider> git_stash;
  std::shared_ptr<WorkspaceGitWorktreeProvider> git_worktree;
};

class WorkspaceServices;

// Filled field by field by backends that are not local directories.
struct WorkspaceServicesBuilder : WorkspaceHandles {
  bool can_read = false;
  bool can_write = false;
  bool can_exec = false;
  bool can_search = false;
  bool can_git = false;

  // can_exec, can_search and can_git hold only with their handle present;
  // has_code_intelligence exactly when that handle is.
  std::shared_ptr<const WorkspaceServices> build() const;
};

// One session's workspace capabilities, immutable once built and shared by
// handle. The flags decide which built-in tools the session gets.
class WorkspaceServices : public WorkspaceHandles {
 public:
  std::optional<std::filesystem::path> local_root;  // only for a local directory
  bool can_read = false;
  bool can_write = false;
  bool can_exec = false;
  bool can_search = false;
  bool can_git = false;
  bool has_code_intelligence = false;

  // A local directory: one LocalWorkspaceBackend behind every handle it serves.
  static std::shared_ptr<const WorkspaceServices> local(const std::filesystem::path& root);
  // A bucket prefix (defined with the S3 backend): files, versioned files and,
  // when enabled, search; no commands, no git; 60 s per operation.
  static std::shared_ptr<const WorkspaceServices> s3(s3::S3BackendConfig config);
  static std::shared_ptr<const WorkspaceServices> from_s3_backend(
      std::shared_ptr<s3::S3WorkspaceBackend> backend);
  // A copy of `services` whose git and stashes come from a remote git server
  // (defined with that backend), without worktrees. Throws nyx::Error when
  // the backend cannot be built.
  static std::shared_ptr<const WorkspaceServices> with_remote_git(
      std::shared_ptr<const WorkspaceServices> services, remote_git::RemoteGitBackendConfig config);

  // The path for messages: display_root for ".", else display_root without
  // its trailing slashes, "/", and the path (the path alone when the display
  // root is only slashes or empty).
  std::string display_path(const WorkspacePath& path) const;

  // Runs `work` under operation_timeout. When the time-out wins, `work` is
  // abandoned and WorkspaceError Backend "workspace operation '{op}' timed out
  // after {duration}" is thrown.
  template <class T>
  boost::asio::awaitable<T> run_with_timeout(
      std::string op, boost::asio::awaitable<T> work,
      std::shared_ptr<async::Clock> clock = async::Clock::real()) const;

  // The content and, on a versioned backend, its version.
  boost::asio::awaitable<std::pair<std::string, std::optional<std::string>>> read_for_edit(
      WorkspacePath path, std::shared_ptr<async::Clock> clock = async::Clock::real()) const;
  // A compare-and-swap write when the backend is versioned and a version is
  // given; otherwise a plain write.
  boost::asio::awaitable<WorkspaceWriteOutcome> write_for_edit(
      WorkspacePath path, std::string content, std::optional<std::string> expected_version,
      std::shared_ptr<async::Clock> clock = async::Clock::real()) const;
};

template <class T>
boost::asio::awaitable<T> WorkspaceServices::run_with_timeout(std::string op, boost::asio::awaitable<T> work,
                                                              std::shared_ptr<async::Clock> clock) const {
  const auto limit = operation_timeout;
  if (!limit) co_return co_await std::move(work);
  auto timed = async::with_timeout(
      std::move(clock), std::chrono::duration_cast<async::Clock::Duration>(*limit), std::move(work));
  auto r = co_await std::move(timed);
  if (!r) {
    throw WorkspaceError::backend("workspace operation '" + op + "' timed out after " +
                                  debug::format_duration(*limit));
  }
  if constexpr (!std::is_void_v<T>) co_return std::move(*r);
}

}  // namespace nyx::workspace
