#pragma once

// The store, workspace and security provider forms as the session-options
// reader receives them (plain values, whatever object carried them), and
// what they select in the core options.

#include <cstdint>
#include <optional>
#include <string>

#include "core/agent_api/session_options.hpp"

namespace nyx::node {

struct JsSessionStore {
  std::string backend;  // "file" or "memory"; compared exactly
  std::optional<std::string> dir;
  std::optional<std::string> instance_id;
};

struct JsMemoryStore {
  std::string backend;  // "file"
  std::optional<std::string> dir;
};

struct JsS3BackendConfig {
  std::optional<std::string> endpoint;
  std::optional<std::string> region;
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
  std::string bucket;
  std::string prefix;
  std::optional<bool> force_path_style;
  std::optional<std::int64_t> max_read_bytes;
  std::optional<bool> search_enabled;
  std::optional<std::int64_t> max_objects_scanned;
  std::optional<std::int64_t> max_grep_bytes_per_object;
  std::optional<std::int64_t> search_concurrency;
};

struct JsWorkspaceBackend {
  std::string kind;  // "local" (or empty) or "s3"; compared exactly
  std::optional<std::string> root;
  std::optional<JsS3BackendConfig> s3;
};

struct JsRemoteGitBackendConfig {
  std::string base_url;
  std::string repo_id;
  std::optional<std::string> bearer_token;
  std::optional<std::string> client_cert_pem;  // file paths, read when the backend is built
  std::optional<std::string> client_key_pem;
  std::optional<std::int64_t> request_timeout_ms;
  std::optional<std::int64_t> max_diff_bytes;
  std::optional<std::int64_t> max_log_entries;
};

struct JsSecurityProvider {
  std::string kind;  // "default" (or empty) installs the default provider
};

// The five provider fields of the session options, in reading order.
struct JsProviderOptions {
  std::optional<JsMemoryStore> memory_store;
  std::optional<JsSessionStore> session_store;
  std::optional<JsSecurityProvider> security_provider;
  std::optional<JsWorkspaceBackend> workspace_backend;
  std::optional<JsRemoteGitBackendConfig> remote_git;
};

// Applies the memory store, the session store, the security provider and
// then the workspace (with its remote git server) to `options`. Throws
// JsException ("GenericFailure") with the selection's error texts. An
// unknown store backend or security kind selects nothing, with a warning.
agent_api::SessionOptions apply_provider_options(agent_api::SessionOptions options,
                                                 const JsProviderOptions& providers);

}  // namespace nyx::node
