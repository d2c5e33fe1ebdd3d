#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/auto_delegation_config.hpp"
#include "core/config/mcp_server_config.hpp"
#include "core/config/memory_config.hpp"
#include "core/config/provider.hpp"
#include "core/config/search.hpp"
#include "core/config/session_queue_config.hpp"
#include "core/config/storage_backend.hpp"
#include "core/llm/config.hpp"

namespace nyx::config {

struct OsConfig {
  std::string address;  // trimmed, never empty

  friend bool operator==(const OsConfig&, const OsConfig&) = default;
};

// The runtime configuration of an agent, loaded from QON text. Loading is
// lenient: unknown names are skipped and values of the wrong kind leave a
// field as it was; a later block of one name overrides an earlier one field by
// field.
struct CodeConfig {
  std::optional<std::uint64_t> max_tool_rounds;
  std::optional<std::uint64_t> max_parallel_tasks;
  std::optional<std::uint64_t> thinking_budget;
  std::optional<std::uint64_t> llm_api_timeout_ms;
  std::optional<memory::MemoryConfig> memory;
  std::optional<queue::SessionQueueConfig> queue;
  std::optional<SearchConfig> search;
  std::vector<ProviderConfig> providers;  // source order; names may repeat
  std::vector<std::filesystem::path> skill_dirs;
  std::vector<std::filesystem::path> agent_dirs;
  std::vector<mcp::McpServerConfig> mcp_servers;
  std::optional<std::string> default_model;  // "provider/model", as written
  std::optional<std::string> sessions_dir;
  std::optional<std::string> memory_dir;
  std::optional<std::string> storage_url;
  std::optional<OsConfig> os;
  std::optional<DocumentParserConfig> document_parser;
  AutoDelegationConfig auto_delegation;
  StorageBackend storage_backend = StorageBackend::File;
  std::optional<bool> auto_parallel;

  // Reads a UTF-8 file and loads it as QON. Throws CodeError::Config "Failed
  // to read config file {}: {}" or "Failed to parse QON config {}: {}"
  // around the failure of from_qon.
  static CodeConfig from_file(const std::filesystem::path& path);
  // Throws CodeError::Config: "Failed to parse QON: {}" for a syntax error,
  // the label errors of `providers` and `models` blocks, and the "Invalid
  // ... configuration: {}" errors of the record blocks.
  static CodeConfig from_qon(std::string_view text);

  // The settings of one model call: the first provider named `provider` and
  // its first model `model_id`, the model's connection settings over the
  // provider's. None when either is missing or no API key is set.
  std::optional<llm::LlmConfig> llm_config(std::string_view provider, std::string_view model_id) const;

  friend bool operator==(const CodeConfig&, const CodeConfig&) = default;
};

}  // namespace nyx::config
