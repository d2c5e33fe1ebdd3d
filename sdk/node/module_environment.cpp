#include "sdk/node/module_environment.hpp"

#include "sdk/node/callbacks/callback_environment_js.hpp"
#include "sdk/node/json_text_reader.hpp"
#include "sdk/node/shared_runtime.hpp"

namespace nyx::node {

void init_module_environment(Napi::Env env) {
  // Clean-up hooks run in reverse. The callbacks before the runtime, so they
  // close after its sessions' runs are cancelled: a run waiting on a hook
  // never goes on from a call that ended unanswered. The channel after the
  // runtime, so it closes before the runtime winds down.
  CallbackEnvironment* callbacks = &callback_environment(env);
  callbacks->add_load();
  auto state = std::make_unique<ModuleEnvironment>();
  state->runtime = acquire_shared_runtime(env, state->work, [callbacks] { callbacks->end_load(); });
  state->settle_channel = SettleChannel::open(env);
  state->json_reader = engine_json_reader(env);
  env.SetInstanceData<ModuleEnvironment>(state.release());
}

ModuleEnvironment& module_environment(Napi::Env env) {
  auto* state = env.GetInstanceData<ModuleEnvironment>();
  if (!state) throw Napi::Error::New(env, "module environment is not initialised");
  return *state;
}

}  // namespace nyx::node
