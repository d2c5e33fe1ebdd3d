// Drives the provider readers and their selection on a default set of core
// options, and the registry of in-memory session stores. The provider
// classes are exported here too: the registry is per module, so a store
// made by the product module is unknown to this one.

#include <fmt/format.h>

#include "core/workspace/services.hpp"
#include "sdk/node/arguments.hpp"
#include "sdk/node/probe/probe_groups.hpp"
#include "sdk/node/sync_call.hpp"
#include "sdk/node/typed_providers/memory_session_store_registry.hpp"
#include "sdk/node/typed_providers/provider_readers_js.hpp"

namespace nyx::node::probe {

namespace {

// Tells stores apart while they live.
Napi::Value providers_probe_store_identity(Napi::Env env, const void* store) {
  if (store == nullptr) return env.Null();
  return Napi::String::New(env, fmt::format("{}", store));
}

Napi::Value providers_probe_workspace(Napi::Env env, const workspace::WorkspaceServices* ws) {
  if (ws == nullptr) return env.Null();
  auto out = Napi::Object::New(env);
  out.Set("root", ws->workspace.root);
  if (ws->local_root) out.Set("localRoot", ws->local_root->string());
  out.Set("canExec", ws->can_exec);
  out.Set("canSearch", ws->can_search);
  out.Set("canGit", ws->can_git);
  out.Set("gitWorktrees", ws->git_worktree != nullptr);
  return out;
}

// readProviders({memoryStore, sessionStore, securityProvider,
// workspaceBackend, remoteGit}): what they select in default core options.
Napi::Value read_providers(const Napi::CallbackInfo& info) {
  return sync_call(info.Env(), [&] {
    FieldReader r(read_object(info[0]), "SessionOptions");
    JsProviderOptions providers;
    providers.memory_store = r.optional("memoryStore", read_js_memory_store);
    providers.session_store = r.optional("sessionStore", read_js_session_store);
    providers.security_provider = r.optional("securityProvider", read_js_security_provider);
    providers.workspace_backend = r.optional("workspaceBackend", read_js_workspace_backend);
    providers.remote_git = r.optional("remoteGit", read_js_remote_git_config);
    const auto options = apply_provider_options({}, providers);

    Napi::Env env = info.Env();
    auto out = Napi::Object::New(env);
    out.Set("fileMemoryDir", options.file_memory_dir
                                 ? Napi::Value(Napi::String::New(env, options.file_memory_dir->string()))
                                 : env.Null());
    out.Set("fileSessionStoreDir",
            options.file_session_store_dir
                ? Napi::Value(Napi::String::New(env, options.file_session_store_dir->string()))
                : env.Null());
    out.Set("sessionStore", providers_probe_store_identity(env, options.session_store.get()));
    out.Set("securityProvider", options.security_provider != nullptr);
    out.Set("workspace", providers_probe_workspace(env, options.workspace_backend.get()));
    return Napi::Value(out);
  });
}

// resolveMemorySessionStore(id?): the identity of the store the id names.
Napi::Value resolve_memory_session_store(const Napi::CallbackInfo& info) {
  return sync_call(info.Env(), [&] {
    std::optional<std::string> id;
    if (!info[0].IsUndefined()) id = read_string(info[0]);
    return providers_probe_store_identity(info.Env(), resolve_node_memory_session_store(id).get());
  });
}

}  // namespace

void register_providers_probe(Napi::Env env, Napi::Object exports) {
  register_typed_providers(env, exports);
  exports.Set("readProviders", Napi::Function::New(env, read_providers, "readProviders"));
  exports.Set("resolveMemorySessionStore",
              Napi::Function::New(env, resolve_memory_session_store, "resolveMemorySessionStore"));
}

}  // namespace nyx::node::probe
