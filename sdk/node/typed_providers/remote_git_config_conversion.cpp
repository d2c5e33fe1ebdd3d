/*
 * Copies the remote git settings taken from JavaScript into the core record, field by field,
 * raising negative numbers to 0.
 */
#include "sdk/node/typed_providers/remote_git_config_conversion.hpp"

#include "base/numeric/saturating.hpp"

namespace nyx::node {

workspace::remote_git::RemoteGitBackendConfig remote_git_config_to_core(
    const JsRemoteGitBackendConfig& config) {
  workspace::remote_git::RemoteGitBackendConfig out;
  out.base_url = config.base_url;
  out.repo_id = config.repo_id;
  out.bearer_token = config.bearer_token;
  out.client_cert_pem = config.client_cert_pem;
  out.client_key_pem = config.client_key_pem;
  // An unset number leaves the core field at its own initial value, so unset and a given 0 stay
  // apart.
  if (config.request_timeout_ms) {
    out.request_timeout = std::chrono::milliseconds(numeric::non_negative(*config.request_timeout_ms));
  }
  if (config.max_diff_bytes) out.max_diff_bytes = numeric::non_negative(*config.max_diff_bytes);
  if (config.max_log_entries) out.max_log_entries = numeric::non_negative(*config.max_log_entries);
  return out;
}

}  // namespace nyx::node
