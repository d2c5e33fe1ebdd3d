#include "sdk/node/module_environment.hpp"

#include "sdk/node/shared_runtime.hpp"

namespace nyx::node {

void init_module_environment(Napi::Env env) {
  // The channel after the runtime: clean-up hooks run in reverse, so the
  // channel closes before the runtime winds down.
  auto state = std::make_unique<ModuleEnvironment>();
  state->runtime = acquire_shared_runtime(env, state->work);
  state->settle_channel = SettleChannel::open(env);
  env.SetInstanceData<ModuleEnvironment>(state.release());
}

ModuleEnvironment& module_environment(Napi::Env env) {
  auto* state = env.GetInstanceData<ModuleEnvironment>();
  if (!state) throw Napi::Error::New(env, "module environment is not initialised");
  return *state;
}

}  // namespace nyx::node
