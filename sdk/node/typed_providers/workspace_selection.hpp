#pragma once

#include <optional>

#include "core/agent_api/session_options.hpp"
#include "sdk/node/typed_providers/provider_options.hpp"

namespace nyx::node {

// Builds the session's workspace from its description (a local directory or
// an S3 prefix), with its git and stashes taken over by a remote git server
// when one is given. Neither given: the options stay as they are. Throws
// JsException ("GenericFailure") for a description that names no workspace,
// for a remote git server without a workspace, and with "with_remote_git: "
// and the backend's message when that server's client cannot be built.
agent_api::SessionOptions apply_workspace(agent_api::SessionOptions options,
                                          const std::optional<JsWorkspaceBackend>& backend,
                                          const std::optional<JsRemoteGitBackendConfig>& remote_git);

}  // namespace nyx::node
