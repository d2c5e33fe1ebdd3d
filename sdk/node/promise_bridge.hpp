#pragma once

// Asynchronous methods: the promise is made on the JavaScript thread, the
// method's body runs as a task on the shared runtime, and the outcome comes
// back through the environment's settle channel, which settles the promise
// on the JavaScript thread.
//
//   return promise_call<std::string>(info.Env(), shared, body(args),
//       [](Napi::Env env, std::string s) { return Napi::String::New(env, s); });
//
// The body usually starts its work with NapiRuntime::spawn and joins it, so a
// panic in the work reaches JavaScript as "Task join error: {}".

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <napi.h>

#include "async/runtime.hpp"
#include "sdk/node/js_error.hpp"
#include "sdk/node/module_environment.hpp"
#include "sdk/node/napi_runtime.hpp"
#include "sdk/node/settle_channel.hpp"

namespace nyx::node {

namespace detail {

template <class T, class ToJs>
class ValueSettlement final : public Settlement {
 public:
  explicit ValueSettlement(ToJs to_js) : to_js_(std::move(to_js)) {}
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  void set(Stored value) { value_.emplace(std::move(value)); }

 private:
  napi_value convert(napi_env env) override {
    if constexpr (std::is_void_v<T>) {
      return to_js_(Napi::Env(env));
    } else {
      return to_js_(Napi::Env(env), std::move(*value_));
    }
  }

  ToJs to_js_;
  std::optional<Stored> value_;
};

template <class T, class ToJs>
async::Awaitable<void> run_body(std::shared_ptr<SettleChannel> channel,
                                std::unique_ptr<ValueSettlement<T, ToJs>> settlement,
                                async::Awaitable<T> body) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
    } else {
      settlement->set(co_await std::move(body));
    }
  } catch (const JoinError& e) {
    settlement->fail(JsFailure{std::string(kGenericFailure), std::string("Task join error: ") + e.what()});
  } catch (...) {
    settlement->fail(failure_of(std::current_exception()));
  }
  channel->post(std::move(settlement));
}

}  // namespace detail

// Returns the promise of an asynchronous method whose body is `body`;
// `to_js(env, T)` (or `to_js(env)` for void) converts the value on the
// JavaScript thread. Argument conversion is done before this is called, so a
// wrong argument throws and makes no promise.
template <class T, class ToJs>
Napi::Value promise_call(Napi::Env env, async::Runtime* runtime, async::Awaitable<T> body, ToJs to_js,
                         napi_value receiver = nullptr) {
  auto& environment = module_environment(env);
  auto settlement = std::make_unique<detail::ValueSettlement<T, ToJs>>(std::move(to_js));
  napi_value promise = settlement->open(env, receiver);
  runtime
      ->spawn(detail::run_body<T, ToJs>(environment.settle_channel, std::move(settlement), std::move(body)))
      .detach();
  environment.settle_channel->expect(env);
  return Napi::Value(env, promise);
}

// Spawns `work` with NapiRuntime::spawn and awaits it: the body of a method
// whose work must not take the promise down with it when it panics.
template <class T>
async::Awaitable<T> spawned(async::Awaitable<T> work) {
  auto handle = NapiRuntime::spawn(std::move(work));
  co_return co_await handle.join();
}

// The promise of a method whose body runs spawned on the environment's
// runtime; the promise keeps the method's `this` alive until it settles.
template <class T, class ToJs>
Napi::Value spawned_method_promise(const Napi::CallbackInfo& info, async::Awaitable<T> body, ToJs to_js) {
  return promise_call<T>(info.Env(), module_environment(info.Env()).runtime, spawned(std::move(body)),
                         std::move(to_js), info.This());
}

}  // namespace nyx::node
