#pragma once

// What the store forms select in the core options. `backend` is compared
// exactly; a combination that selects nothing leaves the session's default
// store in place.

#include "core/agent_api/session_options.hpp"
#include "sdk/node/typed_providers/provider_options.hpp"

namespace nyx::node {

// "file" with a `dir`: a file memory store there.
agent_api::SessionOptions apply_memory_store(agent_api::SessionOptions options, const JsMemoryStore& store);

// "file" with a `dir`: a file session store there; "memory": the registered
// store of `instanceId` (its resolution failure ends the conversion).
agent_api::SessionOptions apply_session_store(agent_api::SessionOptions options, const JsSessionStore& store);

}  // namespace nyx::node
