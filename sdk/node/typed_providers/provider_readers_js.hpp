#pragma once

// Readers of the provider forms from JavaScript values (by property name, so
// a provider class instance and a plain object read alike) and the provider
// classes' registration.

#include <napi.h>

#include "sdk/node/typed_providers/provider_options.hpp"

namespace nyx::node {

JsSessionStore read_js_session_store(const Napi::Value& v);
JsMemoryStore read_js_memory_store(const Napi::Value& v);
JsWorkspaceBackend read_js_workspace_backend(const Napi::Value& v);
JsS3BackendConfig read_js_s3_config(const Napi::Value& v);
JsRemoteGitBackendConfig read_js_remote_git_config(const Napi::Value& v);
JsSecurityProvider read_js_security_provider(const Napi::Value& v);

// FileSessionStore, MemorySessionStore, FileMemoryStore,
// LocalWorkspaceBackend, S3WorkspaceBackend, DefaultSecurityProvider.
void register_typed_providers(Napi::Env env, Napi::Object exports);

}  // namespace nyx::node
