#pragma once

#include "core/workspace/s3/s3_config.hpp"
#include "sdk/node/typed_providers/provider_options.hpp"

namespace nyx::node {

// The core settings of an S3 workspace; never fails. A negative limit is
// taken as 0, which the backend replaces with its default like an unset one.
workspace::s3::S3BackendConfig s3_config_to_core(const JsS3BackendConfig& config);

}  // namespace nyx::node
