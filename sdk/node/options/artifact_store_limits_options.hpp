#pragma once

#include <optional>

#include "core/agent_api/session_options.hpp"

namespace nyx::node {

// An `ArtifactStoreLimits` object as read from JavaScript.
struct JsArtifactStoreLimits {
  std::optional<double> max_artifacts;  // 256 when absent
  std::optional<double> max_bytes;      // 16777216 when absent
};

// Throws JsException "artifactStoreLimits.maxArtifacts must be a
// non-negative integer" (or maxBytes) for a value that is no whole count.
agent_api::ArtifactStoreLimits js_artifact_store_limits_to_core(const JsArtifactStoreLimits& limits);

}  // namespace nyx::node
