#pragma once

// The way back to the JavaScript thread for every promise of one host
// environment: worker threads queue finished settlements and wake the
// JavaScript thread through one thread-safe function, which settles the whole
// queue in one turn. One wake per batch instead of a thread-safe function per
// call: making and closing one costs more than the call it serves.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include <node_api.h>

#include "sdk/node/js_error.hpp"

namespace nyx::node {

// One promise's outcome on its way to the JavaScript thread. Made there with
// the promise; filled on a worker; settled back on the JavaScript thread.
class Settlement {
 public:
  Settlement() = default;
  virtual ~Settlement() = default;
  Settlement(const Settlement&) = delete;
  Settlement& operator=(const Settlement&) = delete;

  // JavaScript thread: makes the promise; `receiver` (may be null) is held by
  // a reference until the promise settles.
  napi_value open(napi_env env, napi_value receiver);

  void fail(JsFailure failure) { failure_ = std::move(failure); }

  // JavaScript thread: resolves with the converted value or rejects.
  void settle(napi_env env);

 protected:
  // The value as JavaScript; may throw (a JavaScript exception left pending
  // is cleared and rejects the promise).
  virtual napi_value convert(napi_env env) = 0;

 private:
  napi_deferred deferred_ = nullptr;
  napi_ref receiver_ = nullptr;
  std::optional<JsFailure> failure_;
};

class SettleChannel {
 public:
  // JavaScript thread, once per environment. The channel keeps the event
  // loop alive only while one of its promises is unsettled.
  static std::shared_ptr<SettleChannel> open(napi_env env);

  SettleChannel() = default;
  SettleChannel(const SettleChannel&) = delete;
  SettleChannel& operator=(const SettleChannel&) = delete;

  // JavaScript thread: a promise was handed out; its settlement will come.
  void expect(napi_env env);

  // Any thread: queue `settlement` for the JavaScript thread. Dropped when
  // the environment is already gone.
  void post(std::unique_ptr<Settlement> settlement);

 private:
  static void call_js(napi_env env, napi_value, void* context, void*) noexcept;
  static void finalize(napi_env env, void* data, void* hint) noexcept;
  void drain(napi_env env);

  // The thread-safe function's lifetime: a waking post holds it shared, so
  // the environment's teardown (finalize, exclusive) cannot free the
  // function under it. Apart from the queue's lock, so the JavaScript thread
  // never waits for a worker's wake call to return.
  std::shared_mutex life_mu_;
  napi_threadsafe_function tsfn_ = nullptr;
  bool alive_ = false;

  std::mutex queue_mu_;
  bool closed_ = false;
  bool wake_pending_ = false;
  std::vector<std::unique_ptr<Settlement>> queue_;

  // JavaScript thread only.
  std::vector<std::unique_ptr<Settlement>> draining_;
  std::size_t unsettled_ = 0;
};

}  // namespace nyx::node
