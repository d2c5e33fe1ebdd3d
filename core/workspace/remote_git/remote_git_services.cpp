/*
 * Derives a workspace whose git and stash services share one remote git backend, leaving the given
 * services object unchanged.
 */
#include "core/workspace/remote_git/remote_git_backend.hpp"
#include "core/workspace/services.hpp"

namespace nyx::workspace {

std::shared_ptr<const WorkspaceServices> WorkspaceServices::with_remote_git(
    std::shared_ptr<const WorkspaceServices> services, remote_git::RemoteGitBackendConfig config) {
  auto backend = remote_git::RemoteGitBackend::create(std::move(config));
  // The copy carries over the other services; services must not be null.
  auto s = std::make_shared<WorkspaceServices>(*services);
  s->git = backend;
  s->git_stash = backend;
  s->git_worktree = nullptr;
  s->can_git = true;
  return s;
}

}  // namespace nyx::workspace
