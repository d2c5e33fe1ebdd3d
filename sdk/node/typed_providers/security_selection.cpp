#include "sdk/node/typed_providers/security_selection.hpp"

#include "base/log.hpp"

namespace nyx::node {

agent_api::SessionOptions apply_security_provider(agent_api::SessionOptions options,
                                                  const JsSecurityProvider& provider) {
  if (provider.kind == "default" || provider.kind.empty()) return std::move(options).with_default_security();
  // Not an error, but a misspelt kind would silently leave the session unguarded.
  NYX_LOG(Warn, "nyx_code_node::typed_providers",
          "securityProvider kind unknown; no security provider is installed", {"kind", provider.kind});
  return options;
}

}  // namespace nyx::node
