#pragma once

// The callback handles of one host environment, so that its clean-up can
// close them all. One per JavaScript thread: each environment (the main
// thread, every Worker) runs on its own.

#include <cstddef>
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
  // The loads of the module on this thread share its handles: they close once
  // the last load to end has cancelled its runs, not at the first, while the
  // others' runs still go on. JavaScript thread only.
  void add_load() noexcept { ++loads_; }
  void end_load() noexcept {
    if (loads_ > 0 && --loads_ == 0) close_all();
  }

 private:
  friend CallbackEnvironment& callback_environment(Napi::Env env);
  static void clean_up(void* data) noexcept;

  // Held only to add or take entries, never while closing one.
  std::mutex mu_;
  std::vector<std::weak_ptr<CallbackHandle::State>> states_;
  std::size_t loads_ = 0;
};

// JavaScript thread: the calling environment's, made on first use with the
// clean-up hook that closes its handles.
CallbackEnvironment& callback_environment(Napi::Env env);

void close_callback_state(CallbackHandle::State& state);

}  // namespace nyx::node
