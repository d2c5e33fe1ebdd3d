/*
 * Assembles service bundles and carries out the reads and writes of an edit through their handles.
 * A bundle comes either from a filled builder or, for a local directory, straight from local().
 * The two edit methods form a pair: the version read_for_edit returns must be handed to
 * write_for_edit for a change made in between to be noticed. Both apply the bundle's time-out to
 * the operation.
 */
#include "core/workspace/services.hpp"

#include "core/workspace/local_backend.hpp"
#include "core/workspace/local_git.hpp"
#include "core/workspace/local_search.hpp"

namespace nyx::workspace {

std::shared_ptr<const WorkspaceServices> WorkspaceServicesBuilder::build() const {
  auto s = std::make_shared<WorkspaceServices>();
  // Copies the shared handle fields in one go, so a handle added to WorkspaceHandles comes along
  // by itself. The flags are separate members of the two types and have to be copied one by one.
  static_cast<WorkspaceHandles&>(*s) = *this;
  s->can_read = can_read;
  s->can_write = can_write;
  s->can_exec = can_exec && command_runner != nullptr;
  s->can_search = can_search && search != nullptr;
  s->can_git = can_git && git != nullptr;
  s->has_code_intelligence = code_intelligence != nullptr;
  return s;
}

std::shared_ptr<const WorkspaceServices> WorkspaceServices::local(const std::filesystem::path& root) {
  auto backend = std::make_shared<LocalWorkspaceBackend>(root);
  auto s = std::make_shared<WorkspaceServices>();
  s->workspace = {backend->root().native(), backend->root().native()};
  s->local_root = backend->root();
  s->path_resolver = backend;
  // versioned_file_system and operation_timeout stay unset here, so local edits are plain writes
  // and run without a time limit.
  s->file_system = backend;
  s->text_reader = backend;
  s->command_runner = backend;
  s->search = std::make_shared<LocalWorkspaceSearch>(backend->root());
  auto git = std::make_shared<LocalWorkspaceGit>(backend->root());
  s->git = git;
  s->git_stash = git;
  s->git_worktree = git;
  s->can_read = true;
  s->can_write = true;
  s->can_exec = true;
  s->can_search = true;
  s->can_git = true;
  return s;
}

std::string WorkspaceServices::display_path(const WorkspacePath& path) const {
  const std::string& base = workspace.display_root;
  if (path.is_root()) return base;
  const std::size_t end = base.find_last_not_of('/');
  if (end == std::string::npos) return path.as_str();
  return base.substr(0, end + 1) + "/" + path.as_str();
}

boost::asio::awaitable<std::pair<std::string, std::optional<std::string>>> WorkspaceServices::read_for_edit(
    WorkspacePath path, std::shared_ptr<async::Clock> clock) const {
  if (auto versioned = versioned_file_system) {
    auto read = run_with_timeout("read_text_with_version", versioned->read_text_with_version(path), clock);
    auto [content, version] = co_await std::move(read);
    co_return std::pair<std::string, std::optional<std::string>>(std::move(content), std::move(version));
  }
  auto fs = file_system;
  auto read = run_with_timeout("read_text", fs->read_text(path), clock);
  std::string content = co_await std::move(read);
  co_return std::pair<std::string, std::optional<std::string>>(std::move(content), std::nullopt);
}

boost::asio::awaitable<WorkspaceWriteOutcome> WorkspaceServices::write_for_edit(
    WorkspacePath path, std::string content, std::optional<std::string> expected_version,
    std::shared_ptr<async::Clock> clock) const {
  // Without an expected version there is nothing to compare, so even a versioned backend gets the
  // plain write.
  if (auto versioned = versioned_file_system; versioned && expected_version) {
    auto write = run_with_timeout(
        "write_text_if_version",
        versioned->write_text_if_version(path, std::move(content), *expected_version), clock);
    co_return co_await std::move(write);
  }
  auto fs = file_system;
  auto write = run_with_timeout("write_text", fs->write_text(path, std::move(content)), clock);
  co_return co_await std::move(write);
}

}  // namespace nyx::workspace
