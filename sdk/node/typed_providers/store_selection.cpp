/*
 * Translates the memory and session store forms into calls on the session options. Options are
 * taken by value and handed back, changed or not. An unknown backend is logged and ignored, while
 * a memory session store that cannot be resolved throws.
 */
#include "sdk/node/typed_providers/store_selection.hpp"

#include "base/log.hpp"
#include "sdk/node/typed_providers/memory_session_store_registry.hpp"

namespace nyx::node {

namespace {

constexpr std::string_view kStoreSelectionLogTarget = "nyx_code_node::typed_providers";

}  // namespace

agent_api::SessionOptions apply_memory_store(agent_api::SessionOptions options, const JsMemoryStore& store) {
  if (store.backend != "file") {
    // Not an error, but a misspelt backend would silently keep the default store.
    NYX_LOG(Warn, kStoreSelectionLogTarget, "memoryStore backend unknown; the default memory store is kept",
            {"backend", store.backend});
    return options;
  }
  // A file store without a directory selects nothing and logs nothing.
  if (store.dir) return std::move(options).with_file_memory(*store.dir);
  return options;
}

agent_api::SessionOptions apply_session_store(agent_api::SessionOptions options,
                                              const JsSessionStore& store) {
  if (store.backend == "file") {
    if (store.dir) return std::move(options).with_file_session_store(*store.dir);
    return options;
  }
  if (store.backend == "memory") {
    // The dir of a "memory" form is ignored; the instance id alone finds the store, and a missing
    // or unknown id throws from here.
    return std::move(options).with_session_store(resolve_node_memory_session_store(store.instance_id));
  }
  NYX_LOG(Warn, kStoreSelectionLogTarget, "sessionStore backend unknown; the default session store is kept",
          {"backend", store.backend});
  return options;
}

}  // namespace nyx::node
