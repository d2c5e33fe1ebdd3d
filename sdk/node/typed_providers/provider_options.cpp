/*
 * Folds the provider forms into the core session options: the options are moved through one apply
 * function after another, and an exception from any of them ends the call, so the caller never
 * receives a partly applied result.
 */
#include "sdk/node/typed_providers/provider_options.hpp"

#include "sdk/node/typed_providers/security_selection.hpp"
#include "sdk/node/typed_providers/store_selection.hpp"
#include "sdk/node/typed_providers/workspace_selection.hpp"

namespace nyx::node {

agent_api::SessionOptions apply_provider_options(agent_api::SessionOptions options,
                                                 const JsProviderOptions& providers) {
  if (providers.memory_store) options = apply_memory_store(std::move(options), *providers.memory_store);
  if (providers.session_store) options = apply_session_store(std::move(options), *providers.session_store);
  if (providers.security_provider) {
    options = apply_security_provider(std::move(options), *providers.security_provider);
  }
  // Called even when both forms are absent, so apply_workspace has to handle empty optionals
  // itself.
  return apply_workspace(std::move(options), providers.workspace_backend, providers.remote_git);
}

}  // namespace nyx::node
