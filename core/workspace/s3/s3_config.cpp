/*
 * Renders a backend configuration as a single line of text in which the secret key and the session
 * token are masked, while the access key id stays readable.
 */
#include "core/workspace/s3/s3_config.hpp"

#include <fmt/format.h>

#include "base/debug/form.hpp"

namespace nyx::workspace::s3 {

std::string debug_form(const S3BackendConfig& c) {
  // Keeps the difference between a set and an unset token visible without its value. The secret
  // has no such distinction: its marker is fixed text in the format string.
  const std::optional<std::string> token =
      c.session_token ? std::optional<std::string>("<redacted>") : std::nullopt;
  return fmt::format(
      "S3BackendConfig {{ bucket: {}, prefix: {}, region: {}, endpoint: {}, access_key_id: {}, "
      "secret_access_key: \"<redacted>\", session_token: {}, force_path_style: {}, max_read_bytes: {}, "
      "max_objects_scanned: {}, max_grep_bytes_per_object: {}, search_concurrency: {}, search_enabled: {} }}",
      debug::form(c.bucket), debug::form(c.prefix), debug::form(c.region), debug::form(c.endpoint),
      debug::form(c.access_key_id), debug::form(token), debug::form(c.force_path_style),
      debug::form(c.max_read_bytes), debug::form(c.max_objects_scanned),
      debug::form(c.max_grep_bytes_per_object), debug::form(c.search_concurrency),
      debug::form(c.search_enabled));
}

}  // namespace nyx::workspace::s3
