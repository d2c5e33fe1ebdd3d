#include <exception>

#include <napi.h>

#include "sdk/node/agent/agent_js.hpp"
#include "sdk/node/event_stream/event_stream_js.hpp"
#include "sdk/node/js_error.hpp"
#include "sdk/node/module_environment.hpp"
#include "sdk/node/module_functions.hpp"
#include "sdk/node/serve/serve_handle_js.hpp"
#include "sdk/node/session/session_js.hpp"
#include "sdk/node/state_graph/state_graph_runtime_js.hpp"
#include "sdk/node/typed_providers/provider_readers_js.hpp"

namespace {

// The module entry, once per host environment: join the shared runtime (its
// clean-up hook releases it), then let each export group register itself.
// node-addon-api passes on only a Napi::Error: any other failure (threads
// that cannot start, say) would abort the host instead of failing `require`.
Napi::Object init(Napi::Env env, Napi::Object exports) {
  try {
    nyx::node::init_module_environment(env);
    nyx::node::register_module_functions(env, exports);
    nyx::node::register_typed_providers(env, exports);
    nyx::node::register_event_stream_class(env, exports);
    nyx::node::register_session_class(env, exports);
    nyx::node::register_agent_class(env, exports);
    nyx::node::register_state_graph_runtime_class(env, exports);
    nyx::node::register_serve_handle_class(env, exports);
  } catch (const Napi::Error&) {
    throw;
  } catch (...) {
    auto failure = nyx::node::failure_of(std::current_exception());
    throw Napi::Error(env, nyx::node::make_js_error(
                               env, {failure.status, "Failed to load the native module: " + failure.reason}));
  }
  return exports;
}

}  // namespace

NODE_API_MODULE(nyx_vure, init)
