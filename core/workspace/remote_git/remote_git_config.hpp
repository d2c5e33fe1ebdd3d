#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace nyx::workspace::remote_git {

inline constexpr std::uint64_t kDefaultMaxDiffBytes = 1'048'576;
inline constexpr std::uint64_t kDefaultMaxLogEntries = 200;
inline constexpr std::chrono::seconds kDefaultRequestTimeout{30};

// The settings of a remote git backend. Defaults apply only to absent
// values; a 0 is taken as it is.
struct RemoteGitBackendConfig {
  std::optional<std::uint64_t> max_diff_bytes;
  std::optional<std::uint64_t> max_log_entries;
  std::string base_url;
  std::string repo_id;
  std::optional<std::string> bearer_token;
  std::optional<std::string> client_cert_pem;  // path of a PEM file
  std::optional<std::string> client_key_pem;   // path of a PEM file
  std::optional<std::chrono::milliseconds> request_timeout;
};

// The debug form: every field, the bearer token shown only as "<redacted>"
// (the key file is named by its path; its content is never read here).
std::string debug_form(const RemoteGitBackendConfig& config);

}  // namespace nyx::workspace::remote_git
