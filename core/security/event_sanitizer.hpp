#pragma once

#include "base/json/value.hpp"
#include "core/events/agent_event.hpp"
#include "core/planning/task.hpp"
#include "core/security/security_provider.hpp"

// Redacted copies of agent events: every free text a user, the model or a
// tool produced goes through the provider's sanitize_output; identifiers,
// names, counts, flags and enumerations are copied as they are.
namespace nyx::security {

events::AgentEvent sanitize_agent_event(SecurityProvider& provider, const events::AgentEvent& event);

// Strings redacted at any depth; object keys, numbers, booleans and null kept.
json::Value sanitize_json(SecurityProvider& provider, const json::Value& value);

// The step with its content and success criteria redacted.
planning::Task sanitize_task(SecurityProvider& provider, const planning::Task& task);

}  // namespace nyx::security
