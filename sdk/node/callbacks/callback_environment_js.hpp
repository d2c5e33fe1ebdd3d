#pragma once

// The callback handles of one host environment, so that its clean-up can
// close them all. One per JavaScript thread: each environment (the main
// thread, every Worker) runs on its own.

#include <memory>
#include <mutex>
#include <vector>

#include <napi.h>

#include "sdk/node/callbacks/callback_handle_js.hpp"

namespace nyx::node {

class CallbackEnvironment {
 public:
  void track(const std::shared_ptr<CallbackHandle::State>& state);
  // Closes every handle tracked so far: their waiting calls end unanswered.
  void close_all() noexcept;

 private:
  friend CallbackEnvironment& callback_environment(Napi::Env env);
  static void clean_up(void* data) noexcept;

  // Held only to add or take entries, never while closing one.
  std::mutex mu_;
  std::vector<std::weak_ptr<CallbackHandle::State>> states_;
};

// JavaScript thread: the calling environment's, made on first use with the
// clean-up hook that closes its handles.
CallbackEnvironment& callback_environment(Napi::Env env);

void close_callback_state(CallbackHandle::State& state);

}  // namespace nyx::node
