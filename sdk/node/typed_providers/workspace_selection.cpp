/*
 * Builds the workspace services from a local or S3 description, optionally replaces their git with
 * a remote server, and stores the result in the session options. Refusals leave as JsException
 * through one helper. The base workspace comes first because the remote git step wraps it.
 */
#include "sdk/node/typed_providers/workspace_selection.hpp"

#include "core/workspace/remote_git/remote_git_config.hpp"
#include "core/workspace/s3/s3_config.hpp"
#include "core/workspace/services.hpp"
#include "sdk/node/js_failure.hpp"
#include "sdk/node/typed_providers/remote_git_config_conversion.hpp"
#include "sdk/node/typed_providers/s3_config_conversion.hpp"

namespace nyx::node {

namespace {

// Being noreturn, it can end a function that must return a value, as workspace_from_description
// does.
[[noreturn]] void workspace_refused(std::string reason) {
  throw JsException(std::string(kGenericFailure), std::move(reason));
}

std::shared_ptr<const workspace::WorkspaceServices> workspace_from_description(
    const JsWorkspaceBackend& backend) {
  // An empty kind counts as local, and so still needs a root.
  if (backend.kind == "local" || backend.kind.empty()) {
    if (!backend.root) workspace_refused("LocalWorkspaceBackend requires a root path");
    return workspace::WorkspaceServices::local(*backend.root);
  }
  if (backend.kind == "s3") {
    if (!backend.s3) workspace_refused("S3WorkspaceBackend requires the `s3` configuration field");
    return workspace::WorkspaceServices::s3(s3_config_to_core(*backend.s3));
  }
  // Kinds are compared exactly, so "S3" ends here as unsupported.
  workspace_refused("Unsupported workspace backend kind '" + backend.kind + "'");
}

}  // namespace

agent_api::SessionOptions apply_workspace(agent_api::SessionOptions options,
                                          const std::optional<JsWorkspaceBackend>& backend,
                                          const std::optional<JsRemoteGitBackendConfig>& remote_git) {
  if (!backend) {
    // Remote git only replaces the git part of a workspace, so without one there is nothing to
    // attach it to.
    if (remote_git) {
      workspace_refused(
          "remoteGit requires workspaceBackend to be set; pass a LocalWorkspaceBackend or S3WorkspaceBackend "
          "alongside it");
    }
    return options;
  }
  // Built outside the try block, so a bad description is reported without the "with_remote_git: "
  // prefix.
  auto services = workspace_from_description(*backend);
  if (remote_git) {
    try {
      services =
          workspace::WorkspaceServices::with_remote_git(services, remote_git_config_to_core(*remote_git));
    } catch (const std::exception& e) {
      // Turns a standard exception from the backend, such as an unreadable key file, into the
      // failure type used for JavaScript, keeping its message.
      workspace_refused(std::string("with_remote_git: ") + e.what());
    }
  }
  // The options hold a mutable handle; a copy of the bundle (handles only)
  // keeps the built one untouched, as the core's own derivations do.
  return std::move(options).with_workspace_backend(std::make_shared<workspace::WorkspaceServices>(*services));
}

}  // namespace nyx::node
