#pragma once

#include "core/agent_api/session_options.hpp"
#include "core/subagent/agent_definition.hpp"

namespace nyx::agent_api {

// Fills what the caller left unset: a permission checker copied from a
// policy with deny or allow rules, the tool-round limit from max_steps, the
// model as "provider/name" ("anthropic" when the definition names no
// provider) and the prompt as the extra prompt slot.
SessionOptions apply_agent_definition(SessionOptions options, const subagent::AgentDefinition& definition);

}  // namespace nyx::agent_api
