#pragma once

// Exports one probe call guarded as the product's methods are: it runs in
// the shared runtime's context and no C++ exception leaves it.

#include <napi.h>

#include "sdk/node/sync_call.hpp"

namespace nyx::node::probe {

inline void export_guarded(Napi::Env env, Napi::Object exports, const char* name,
                           Napi::Function::Callback cb) {
  exports.Set(name, Napi::Function::New(
                        env,
                        [cb](const Napi::CallbackInfo& info) {
                          return nyx::node::sync_call(info.Env(), [&] { return cb(info); });
                        },
                        name));
}

}  // namespace nyx::node::probe
