#include "sdk/node/typed_providers/provider_readers_js.hpp"

#include "sdk/node/js_error.hpp"

namespace nyx::node {

namespace {

[[noreturn]] void providers_unavailable() {
  throw JsException(std::string(kGenericFailure),
                    "store, workspace and security providers are not available in this build");
}

}  // namespace

JsSessionStore read_js_session_store(const Napi::Value&) { providers_unavailable(); }
JsMemoryStore read_js_memory_store(const Napi::Value&) { providers_unavailable(); }
JsWorkspaceBackend read_js_workspace_backend(const Napi::Value&) { providers_unavailable(); }
JsRemoteGitBackendConfig read_js_remote_git_config(const Napi::Value&) { providers_unavailable(); }
JsSecurityProvider read_js_security_provider(const Napi::Value&) { providers_unavailable(); }

void register_typed_providers(Napi::Env, Napi::Object) {}

}  // namespace nyx::node
