#pragma once

#include "core/agent_api/session_options.hpp"
#include "sdk/node/typed_providers/provider_options.hpp"

namespace nyx::node {

// `kind` "default" or empty: a new default security provider for the
// session. Any other kind selects nothing (it is only logged).
agent_api::SessionOptions apply_security_provider(agent_api::SessionOptions options,
                                                  const JsSecurityProvider& provider);

}  // namespace nyx::node
