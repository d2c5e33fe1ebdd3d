#include "sdk/node/typed_providers/provider_options.hpp"

#include "sdk/node/js_failure.hpp"

namespace nyx::node {

agent_api::SessionOptions apply_provider_options(agent_api::SessionOptions options,
                                                 const JsProviderOptions& providers) {
  if (providers.memory_store || providers.session_store || providers.security_provider ||
      providers.workspace_backend || providers.remote_git) {
    throw JsException(std::string(kGenericFailure),
                      "store, workspace and security providers are not available in this build");
  }
  return options;
}

}  // namespace nyx::node
