#pragma once

#include <napi.h>

#include "sdk/node/options/artifact_store_limits_options.hpp"

namespace nyx::node {

// Fields in order: maxArtifacts, maxBytes (numbers).
JsArtifactStoreLimits read_artifact_store_limits(const Napi::Value& v);

}  // namespace nyx::node
