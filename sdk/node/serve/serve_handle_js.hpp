#pragma once

// The JavaScript `ServeHandle` class and `Agent.serveAgentDir`: a daemon
// serving an agent directory runs detached on the shared runtime; its handle
// is its cancellation token and nothing more.

#include <vector>

#include <napi.h>

#include "async/cancellation_token.hpp"
#include "sdk/node/native_class.hpp"

namespace nyx::node {

inline constexpr NativeClass<async::CancellationToken> kServeHandleClass{"ServeHandle"};

// `serveAgentDir`, added to the Agent class's methods.
void agent_serve_methods(std::vector<napi_property_descriptor>& properties);

void register_serve_handle_class(Napi::Env env, Napi::Object exports);

}  // namespace nyx::node
