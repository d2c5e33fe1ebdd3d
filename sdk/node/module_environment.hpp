#pragma once

// What the module keeps per host environment (the main thread, each Worker).

#include <map>
#include <memory>
#include <string>

#include <napi.h>

#include "async/runtime.hpp"
#include "sdk/node/environment_work.hpp"
#include "sdk/node/object_builder.hpp"
#include "sdk/node/settle_channel.hpp"

namespace nyx::node {

struct ModuleEnvironment {
  async::Runtime* runtime = nullptr;  // the shared runtime, valid while the environment lives
  std::shared_ptr<SettleChannel> settle_channel;
  // The agents and sessions handed to this environment, ended with it.
  std::shared_ptr<EnvironmentWork> work = std::make_shared<EnvironmentWork>();
  // Constructors of the classes whose objects only the module makes.
  std::map<std::string, Napi::FunctionReference> class_constructors;
  PendingMembers pending_members;
  // The engine's JSON.parse, as it was at load.
  Napi::FunctionReference json_reader;
};

// Joins the shared runtime and stores the environment's state; at load.
void init_module_environment(Napi::Env env);
ModuleEnvironment& module_environment(Napi::Env env);

}  // namespace nyx::node
