#pragma once

#include <napi.h>

#include "sdk/node/options/auto_delegation_options.hpp"

namespace nyx::node {

// Fields in order: enabled, autoParallel, minConfidence, maxTasks.
JsAutoDelegationOptions read_auto_delegation_options(const Napi::Value& v);

}  // namespace nyx::node
