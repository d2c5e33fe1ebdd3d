/*
 * Turns the S3 settings taken from JavaScript into the core record. Text fields are copied as they
 * are, unset flags become false, and the limits go through one helper.
 */
#include "sdk/node/typed_providers/s3_config_conversion.hpp"

#include "base/numeric/saturating.hpp"

namespace nyx::node {

namespace {

// Keeps an absent limit absent and raises a negative one to 0, so -3 gives 0 and 3 stays 3.
std::optional<std::uint64_t> s3_limit_of(const std::optional<std::int64_t>& value) {
  if (!value) return std::nullopt;
  return numeric::non_negative(*value);
}

}  // namespace

workspace::s3::S3BackendConfig s3_config_to_core(const JsS3BackendConfig& config) {
  workspace::s3::S3BackendConfig out;
  out.bucket = config.bucket;
  out.prefix = config.prefix;
  out.access_key_id = config.access_key_id;
  out.secret_access_key = config.secret_access_key;
  out.endpoint = config.endpoint;
  out.region = config.region;
  out.session_token = config.session_token;
  // Path-style addressing and search are both off unless the caller turns them on.
  out.force_path_style = config.force_path_style.value_or(false);
  out.search_enabled = config.search_enabled.value_or(false);
  out.max_read_bytes = s3_limit_of(config.max_read_bytes);
  out.max_objects_scanned = s3_limit_of(config.max_objects_scanned);
  out.max_grep_bytes_per_object = s3_limit_of(config.max_grep_bytes_per_object);
  out.search_concurrency = s3_limit_of(config.search_concurrency);
  return out;
}

}  // namespace nyx::node
