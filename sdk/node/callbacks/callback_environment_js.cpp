/*
 * Keeps a registry for each JavaScript thread of the callback states made there, and closes them
 * when the environment ends. callback_environment makes it on first use and hands it to a Node-API
 * clean-up hook, which closes the states and deletes it. The entries are weak, so being tracked
 * keeps no state alive.
 */
#include "sdk/node/callbacks/callback_environment_js.hpp"

#include <utility>

#include "sdk/node/push_pruned.hpp"

namespace nyx::node {

namespace {
thread_local CallbackEnvironment* callback_environment_of_thread = nullptr;
}  // namespace

void CallbackEnvironment::track(const std::shared_ptr<CallbackHandle::State>& state) {
  std::lock_guard lock(mu_);
  push_pruned(states_, state);
}

void CallbackEnvironment::close_all() noexcept {
  try {
    std::vector<std::weak_ptr<CallbackHandle::State>> taken;
    {
      std::lock_guard lock(mu_);
      taken.swap(states_);
    }
    for (auto& weak : taken) {
      if (auto state = weak.lock()) close_callback_state(*state);
    }
  } catch (...) {
  }
}

void CallbackEnvironment::clean_up(void* data) noexcept {
  auto* environment = static_cast<CallbackEnvironment*>(data);
  environment->close_all();
  // Cleared so that a later environment on this thread makes its own registry instead of using the
  // deleted one.
  if (callback_environment_of_thread == environment) callback_environment_of_thread = nullptr;
  delete environment;
}

CallbackEnvironment& callback_environment(Napi::Env env) {
  if (!callback_environment_of_thread) {
    auto environment = std::make_unique<CallbackEnvironment>();
    if (napi_add_env_cleanup_hook(env, CallbackEnvironment::clean_up, environment.get()) != napi_ok) {
      throw Napi::Error::New(env, "Failed to add environment clean-up hook");
    }
    // Released only once the hook owns it; if adding the hook fails, the unique_ptr frees it and
    // the next call starts afresh.
    callback_environment_of_thread = environment.release();
  }
  return *callback_environment_of_thread;
}

}  // namespace nyx::node
