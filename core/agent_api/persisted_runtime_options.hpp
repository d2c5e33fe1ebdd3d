#pragma once

#include "core/agent_api/session_options.hpp"
#include "core/store/session_data.hpp"

namespace nyx::persistence {

// The options of a session resumed from `data`: its id, and every setting the
// caller left unset that the record keeps (model, queue, confirmation and
// permission policies, delegation, context limit, identity). Never fails.
agent_api::SessionOptions apply_persisted_runtime_options(agent_api::SessionOptions options,
                                                          const store::SessionData& data);

}  // namespace nyx::persistence
