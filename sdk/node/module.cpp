#include <napi.h>

#include "sdk/node/agent/agent_js.hpp"
#include "sdk/node/event_stream/event_stream_js.hpp"
#include "sdk/node/module_environment.hpp"
#include "sdk/node/module_functions.hpp"
#include "sdk/node/session/session_js.hpp"
#include "sdk/node/typed_providers/provider_readers_js.hpp"

namespace {

// The module entry, once per host environment: join the shared runtime (its
// clean-up hook releases it), then let each export group register itself.
Napi::Object init(Napi::Env env, Napi::Object exports) {
  nyx::node::init_module_environment(env);
  nyx::node::register_module_functions(env, exports);
  nyx::node::register_typed_providers(env, exports);
  nyx::node::register_event_stream_class(env, exports);
  nyx::node::register_session_class(env, exports);
  nyx::node::register_agent_class(env, exports);
  return exports;
}

}  // namespace

NODE_API_MODULE(nyx_vure, init)
