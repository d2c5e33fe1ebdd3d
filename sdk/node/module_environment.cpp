#include "sdk/node/module_environment.hpp"

#include "sdk/node/shared_runtime.hpp"

namespace nyx::node {

void init_module_environment(Napi::Env env) {
  auto* state = new ModuleEnvironment{acquire_shared_runtime(env)};
  env.SetInstanceData<ModuleEnvironment>(state);
}

ModuleEnvironment& module_environment(Napi::Env env) {
  auto* state = env.GetInstanceData<ModuleEnvironment>();
  if (!state) throw Napi::Error::New(env, "module environment is not initialised");
  return *state;
}

}  // namespace nyx::node
