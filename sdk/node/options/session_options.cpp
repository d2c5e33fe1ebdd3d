#include "sdk/node/options/session_options.hpp"

#include "sdk/node/js_failure.hpp"

namespace nyx::node {

agent_api::SessionOptions js_session_options_to_core(std::optional<JsSessionOptions> options) {
  if (options)
    throw JsException(std::string(kGenericFailure), "session options are not available in this build");
  return agent_api::SessionOptions{};
}

}  // namespace nyx::node
