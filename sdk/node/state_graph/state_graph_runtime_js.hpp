#pragma once

// The JavaScript `StateGraphRuntime` class: one state graph runtime per
// object, every member synchronous, failures thrown with the class's own
// texts (untagged).

#include <memory>

#include <napi.h>

#include "sdk/node/native_class.hpp"
#include "sdk/node/state_graph/js_state_graph_runtime.hpp"

namespace nyx::node {

using StateGraphRuntimeRecord = std::unique_ptr<JsStateGraphRuntime>;

inline constexpr NativeClass<StateGraphRuntimeRecord> kStateGraphRuntimeClass{"StateGraphRuntime",
                                                                              "JsStateGraphRuntime"};

void register_state_graph_runtime_class(Napi::Env env, Napi::Object exports);

}  // namespace nyx::node
