/*
 * Adds the string-only, in-memory session store and S3 provider classes to the module's exports
 * through one call.
 */
#include "sdk/node/typed_providers/provider_class_js.hpp"
#include "sdk/node/typed_providers/provider_readers_js.hpp"

namespace nyx::node {

void register_typed_providers(Napi::Env env, Napi::Object exports) {
  register_string_provider_classes(env, exports);
  register_memory_session_store_class(env, exports);
  register_s3_workspace_backend_class(env, exports);
}

}  // namespace nyx::node
