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

// Never throws: a failure is thrown into JavaScript here and the method
// returns nothing, so no C++ exception reaches the wrapper that would have to
// rethrow it, which fails in an environment that can no longer run JavaScript.
template <class F>
Napi::Value sync_call(Napi::Env env, F body) noexcept {
  try {
    try {
      RuntimeContext context(module_environment(env).runtime);
      return body();
    } catch (const Napi::Error& e) {
      throw_to_js(env, e.Value());
    } catch (...) {
      throw_to_js(env, make_js_error(env, failure_of(std::current_exception())));
    }
  } catch (...) {
    // Only a failure to build the error itself gets here (out of memory).
  }
  return Napi::Value();
}

}  // namespace nyx::node
