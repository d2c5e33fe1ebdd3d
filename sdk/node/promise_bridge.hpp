#pragma once

// Asynchronous methods: the promise is made on the JavaScript thread, the
// method's body runs as a task on the shared runtime, and the outcome comes
// back through a thread-safe function that settles the promise on the
// JavaScript thread.
//
//   return promise_call<std::string>(info.Env(), shared, body(args),
//       [](Napi::Env env, std::string s) { return Napi::String::New(env, s); });
//
// The body usually starts its work with NapiRuntime::spawn and joins it, so a
// panic in the work reaches JavaScript as "Task join error: {}".

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <napi.h>

#include "async/runtime.hpp"
#include "sdk/node/js_error.hpp"
#include "sdk/node/napi_runtime.hpp"

namespace nyx::node {

namespace detail {

// One settle request: lives until both the worker side and the thread-safe
// function are done with it.
class Settlement {
 public:
  using Convert = std::function<napi_value(napi_env)>;

  // Creates the promise and the thread-safe function; `receiver` (may be
  // null) is held by a reference until the promise settles.
  static std::shared_ptr<Settlement> create(napi_env env, napi_value receiver, napi_value* promise);

  // From any thread, once: hand the outcome to the JavaScript thread. Does
  // nothing when the environment is already gone.
  void resolve(Convert convert) { post(std::move(convert)); }
  void reject(JsFailure failure) { post(std::move(failure)); }

 private:
  using Outcome = std::variant<Convert, JsFailure>;
  void post(Outcome outcome);
  static void call_js(napi_env env, napi_value, void* context, void*) noexcept;
  static void finalize(napi_env env, void* data, void* hint) noexcept;
  void settle(napi_env env);

  std::mutex mu_;  // the thread-safe function's lifetime against the worker's post
  napi_threadsafe_function tsfn_ = nullptr;
  bool tsfn_alive_ = false;
  bool posted_ = false;
  napi_deferred deferred_ = nullptr;
  napi_ref receiver_ = nullptr;
  std::optional<Outcome> outcome_;
};

template <class T, class ToJs>
async::Awaitable<void> run_body(std::shared_ptr<Settlement> settlement, async::Awaitable<T> body,
                                ToJs to_js) {
  std::optional<JsFailure> failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      settlement->resolve([to_js = std::move(to_js)](napi_env env) { return to_js(Napi::Env(env)); });
    } else {
      auto value = std::make_shared<T>(co_await std::move(body));
      settlement->resolve([to_js = std::move(to_js), value](napi_env env) -> napi_value {
        return to_js(Napi::Env(env), std::move(*value));
      });
    }
    co_return;
  } catch (const JoinError& e) {
    failure = JsFailure{std::string(kGenericFailure), std::string("Task join error: ") + e.what()};
  } catch (...) {
    failure = failure_of(std::current_exception());
  }
  settlement->reject(std::move(*failure));
}

}  // namespace detail

// Returns the promise of an asynchronous method whose body is `body`;
// `to_js(env, T)` (or `to_js(env)` for void) converts the value on the
// JavaScript thread. Argument conversion is done before this is called, so a
// wrong argument throws and makes no promise.
template <class T, class ToJs>
Napi::Value promise_call(Napi::Env env, async::Runtime* runtime, async::Awaitable<T> body, ToJs to_js,
                         napi_value receiver = nullptr) {
  napi_value promise = nullptr;
  auto settlement = detail::Settlement::create(env, receiver, &promise);
  runtime->spawn(detail::run_body<T, ToJs>(settlement, std::move(body), std::move(to_js))).detach();
  return Napi::Value(env, promise);
}

// Spawns `work` with NapiRuntime::spawn and awaits it: the body of a method
// whose work must not take the promise down with it when it panics.
template <class T>
async::Awaitable<T> spawned(async::Awaitable<T> work) {
  auto handle = NapiRuntime::spawn(std::move(work));
  co_return co_await handle.join();
}

}  // namespace nyx::node
