#pragma once

// What the provider classes share: their fields are accessors on the
// prototype, and a conversion failure in a constructor or setter leaves as
// the JavaScript error it stands for.

#include <napi.h>

#include "sdk/node/js_error.hpp"

namespace nyx::node {

inline constexpr auto kProviderFieldAttributes =
    static_cast<napi_property_attributes>(napi_enumerable | napi_configurable);

// node-addon-api turns only a Napi::Error into a JavaScript exception.
template <class F>
auto provider_converted(Napi::Env env, F read) {
  try {
    return read();
  } catch (const JsException& e) {
    throw Napi::Error(env, make_js_error(env, e.failure()));
  }
}

// The classes by file, each adding its constructors to `exports`.
void register_string_provider_classes(Napi::Env env, Napi::Object exports);
void register_memory_session_store_class(Napi::Env env, Napi::Object exports);
void register_s3_workspace_backend_class(Napi::Env env, Napi::Object exports);

}  // namespace nyx::node
