#pragma once

#include <napi.h>

#include "sdk/node/options/confirmation_policy_options.hpp"

namespace nyx::node {

// Fields in order: enabled, defaultTimeoutMs, timeoutAction, yoloLanes.
JsConfirmationPolicy read_confirmation_policy(const Napi::Value& v);

}  // namespace nyx::node
