#pragma once

#include <napi.h>

#include "sdk/node/options/permission_policy_options.hpp"

namespace nyx::node {

// Fields in order: deny, allow, ask, defaultDecision, enabled.
JsPermissionPolicy read_permission_policy(const Napi::Value& v);

}  // namespace nyx::node
