/*
 * Reads the artifact store limits from a JavaScript object as plain numbers; whether they are
 * whole counts is checked in the later conversion.
 */
#include "sdk/node/options/artifact_store_limits_js.hpp"

#include "sdk/node/arguments.hpp"

namespace nyx::node {

JsArtifactStoreLimits read_artifact_store_limits(const Napi::Value& v) {
  FieldReader r(read_object(v), "ArtifactStoreLimits");
  JsArtifactStoreLimits out;
  out.max_artifacts = r.optional("maxArtifacts", read_number);
  out.max_bytes = r.optional("maxBytes", read_number);
  return out;
}

}  // namespace nyx::node
