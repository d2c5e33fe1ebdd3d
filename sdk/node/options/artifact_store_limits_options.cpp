/*
 * Converts the limits read from JavaScript into the core's type, checking each number given.
 */
#include "sdk/node/options/artifact_store_limits_options.hpp"

#include "sdk/node/options/whole_number_option.hpp"

namespace nyx::node {

agent_api::ArtifactStoreLimits js_artifact_store_limits_to_core(const JsArtifactStoreLimits& limits) {
  // A limit that is absent keeps the value the core type starts with.
  agent_api::ArtifactStoreLimits out;
  if (limits.max_artifacts)
    out.max_artifacts = whole_number_option(*limits.max_artifacts, "artifactStoreLimits.maxArtifacts");
  if (limits.max_bytes)
    out.max_bytes = whole_number_option(*limits.max_bytes, "artifactStoreLimits.maxBytes");
  return out;
}

}  // namespace nyx::node
