#pragma once

// The JavaScript `Session` class: a handle on one live core session. Its
// method groups add their properties to one table before the class is
// defined once.

#include <memory>
#include <vector>

#include <napi.h>

#include "core/agent_api/agent_session.hpp"
#include "sdk/node/native_class.hpp"

namespace nyx::node {

using SessionRecord = std::shared_ptr<agent_api::AgentSession>;

inline constexpr NativeClass<SessionRecord> kSessionClass{"Session"};

// The properties of one method group of the class.
using SessionMethodGroup = void (*)(std::vector<napi_property_descriptor>& properties);

void register_session_class(Napi::Env env, Napi::Object exports);

}  // namespace nyx::node
