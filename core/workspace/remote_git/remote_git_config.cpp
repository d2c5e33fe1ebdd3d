/*
 * Renders the settings of a remote git backend as a single line of debug text, with the bearer
 * token masked before anything is formatted.
 */
#include "core/workspace/remote_git/remote_git_config.hpp"

#include <fmt/format.h>

#include "base/debug/form.hpp"

namespace nyx::workspace::remote_git {

std::string debug_form(const RemoteGitBackendConfig& c) {
  // Keeps presence visible: a token that is set, even to an empty string, shows as redacted, and
  // an unset one as absent.
  const std::optional<std::string> token =
      c.bearer_token ? std::optional<std::string>("<redacted>") : std::nullopt;
  return fmt::format(
      "RemoteGitBackendConfig {{ max_diff_bytes: {}, max_log_entries: {}, base_url: {}, repo_id: {}, "
      "bearer_token: {}, client_cert_pem: {}, client_key_pem: {}, request_timeout: {} }}",
      debug::form(c.max_diff_bytes), debug::form(c.max_log_entries), debug::form(c.base_url),
      debug::form(c.repo_id), debug::form(token), debug::form(c.client_cert_pem),
      debug::form(c.client_key_pem), debug::form(c.request_timeout));
}

}  // namespace nyx::workspace::remote_git
