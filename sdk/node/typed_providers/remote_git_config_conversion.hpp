#pragma once

#include "core/workspace/remote_git/remote_git_config.hpp"
#include "sdk/node/typed_providers/provider_options.hpp"

namespace nyx::node {

// The core settings of a remote git server; never fails (the PEM files are
// read when the backend is built). A negative number is taken as 0, and 0
// stays 0.
workspace::remote_git::RemoteGitBackendConfig remote_git_config_to_core(
    const JsRemoteGitBackendConfig& config);

}  // namespace nyx::node
