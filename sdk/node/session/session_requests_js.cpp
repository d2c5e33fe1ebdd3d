// Requests of a session: send and its variants.

#include "sdk/node/session/session_groups_js.hpp"

namespace nyx::node {

void session_request_group(std::vector<napi_property_descriptor>&) {}

}  // namespace nyx::node
