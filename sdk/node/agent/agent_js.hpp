#pragma once

// The JavaScript `Agent` class: the host's entry point. An object holds one
// shared handle to a core Agent; releasing it closes nothing.

#include <memory>
#include <vector>

#include <napi.h>

#include "core/agent_api/agent_facade.hpp"
#include "sdk/node/native_class.hpp"

namespace nyx::node {

using AgentRecord = std::shared_ptr<agent_api::Agent>;

inline constexpr NativeClass<AgentRecord> kAgentClass{"Agent"};

// The session-opening methods (their own file).
void agent_session_opening_methods(std::vector<napi_property_descriptor>& properties);

void register_agent_class(Napi::Env env, Napi::Object exports);

}  // namespace nyx::node
