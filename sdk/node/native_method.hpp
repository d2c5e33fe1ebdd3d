#pragma once

// Adapts a method body to a raw Node-API callback: no C++ exception leaves,
// and the body runs inside the shared runtime's context (sync_call).

#include <napi.h>

#include "sdk/node/sync_call.hpp"

namespace nyx::node {

template <Napi::Value (*Body)(const Napi::CallbackInfo&)>
napi_value js_method(napi_env env, napi_callback_info cbinfo) noexcept {
  try {
    Napi::CallbackInfo info(env, cbinfo);
    return sync_call(info.Env(), [&] { return Body(info); });
  } catch (...) {
    // Reading the call itself failed; Node-API has the exception pending.
    return nullptr;
  }
}

}  // namespace nyx::node
