#pragma once

// Synchronous methods: the body runs on the JavaScript thread inside the
// shared runtime's context (so NapiRuntime finds a current runtime) and every
// failure leaves as a JavaScript exception; nothing else crosses the edge.

#include <exception>

#include <napi.h>

#include "sdk/node/js_error.hpp"
#include "sdk/node/module_environment.hpp"
#include "sdk/node/napi_runtime.hpp"

namespace nyx::node {

template <class F>
Napi::Value sync_call(Napi::Env env, F body) {
  try {
    RuntimeContext context(module_environment(env).runtime);
    return body();
  } catch (const Napi::Error&) {
    throw;
  } catch (...) {
    throw Napi::Error(env, make_js_error(env, failure_of(std::current_exception())));
  }
}

}  // namespace nyx::node
