#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nyx::workspace::s3 {

// The settings of one S3 workspace. Credentials are static: nothing is read
// from the environment, profile files or instance metadata.
struct S3BackendConfig {
  std::string bucket;
  std::string prefix;                   // key prefix of the workspace root; may be empty
  std::optional<std::string> region;    // default "us-east-1"
  std::optional<std::string> endpoint;  // default: AWS's endpoint for the region
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
  bool force_path_style = false;
  // Absent or 0: the default (10 MiB, 500, 1 MiB, 8).
  std::optional<std::uint64_t> max_read_bytes;
  std::optional<std::uint64_t> max_objects_scanned;
  std::optional<std::uint64_t> max_grep_bytes_per_object;
  std::optional<std::uint64_t> search_concurrency;
  bool search_enabled = false;
};

// The debug form: every field, the secret key and the session token shown
// only as "<redacted>".
std::string debug_form(const S3BackendConfig& config);

}  // namespace nyx::workspace::s3
