#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/agent_api/agent_facade.hpp"
#include "core/agent_api/session_options.hpp"
#include "core/error/code_error.hpp"
#include "core/llm/config.hpp"
#include "core/rl_trajectory/env_lookup.hpp"
#include "core/rl_trajectory/recorder.hpp"

namespace nyx::memory {
class AgentMemory;
}

namespace nyx::agent_api {

// One place a session's MCP tools come from, with the manager that serves them.
struct ResolvedMcpSource {
  McpToolList tools;
  std::shared_ptr<mcp::McpManager> manager;
};

// A session's effective limits: the options' values over the Agent's.
struct ResolvedSessionLimits {
  std::optional<std::uint64_t> tool_timeout_ms;
  std::optional<std::uint64_t> llm_api_timeout_ms;
  std::optional<std::uint64_t> max_execution_time_ms;
  RetentionLimits retention;
  std::size_t max_tool_rounds = 0;
  std::size_t max_parallel_tasks = 1;
  std::size_t max_context_tokens = 0;
  std::uint32_t max_parse_retries = 0;
  std::uint32_t circuit_breaker_threshold = 0;
  std::uint32_t duplicate_tool_call_threshold = 0;
};

// A session's options after validation, with its stores opened.
struct ResolvedSessionConfig {
  SessionOptions options;  // queue_config holds the effective queue settings
  std::string session_id;
  std::string model_name;
  std::shared_ptr<llm::LlmClient> llm_client;
  std::optional<queue::SessionQueueConfig> queue_config;
  std::shared_ptr<memory::AgentMemory> memory;
  std::shared_ptr<store::SessionStore> session_store;
  std::optional<rl_trajectory::RlTrajectoryRecorder> trajectory_recorder;
  std::shared_ptr<mcp::McpManager> session_mcp;  // this session's own, empty here
  std::vector<std::shared_ptr<mcp::McpManager>> mcp_managers;
  std::vector<ResolvedMcpSource> mcp_sources;
  ResolvedSessionLimits limits;

  // Checks the options and resolves them against the Agent; `workspace` is
  // the canonical workspace, used for the default memory directory. Throws
  // CodeError SessionConfiguration for a bad option and
  // SessionInitialization for a store that cannot be opened. Environment
  // variables are read through `env`.
  static async::Awaitable<ResolvedSessionConfig> resolve(
      SessionOptions options, std::shared_ptr<Agent> agent, std::filesystem::path workspace,
      rl_trajectory::EnvLookup env = rl_trajectory::process_env());
};

// The options' session store, else a file store in the options' or the
// configuration's sessions directory (created), else none. Throws CodeError
// SessionInitialization when the directory or store cannot be opened.
async::Awaitable<std::shared_ptr<store::SessionStore>> resolve_session_store(const SessionOptions& options,
                                                                             const Agent& agent);
// The session id as given, once every check of the options has passed.
std::string validate_session_options(const SessionOptions& options);
// The settings of the model client a session makes when its options bring
// none: the selected provider and model of the configuration with the
// options' call settings and the log-probability choices of the options,
// else of the environment.
llm::LlmConfig session_llm_config(const Agent& agent, const SessionOptions& options,
                                  const std::string& session_id, const rl_trajectory::EnvLookup& env);
// The options' model, else the configuration's default model, else "unknown".
std::string resolved_model_name(const Agent& agent, const SessionOptions& options);
ResolvedSessionLimits resolve_limits(const Agent& agent, const SessionOptions& options,
                                     std::string_view model_name);
// {workspace}/.nyx/memory
std::filesystem::path default_memory_dir(const std::filesystem::path& workspace);
// "1", "true", "yes", "on" / "0", "false", "no", "off", trimmed, any case.
std::optional<bool> env_bool(const rl_trajectory::EnvLookup& env, const std::string& name);
// An unsigned decimal, trimmed, with an optional leading "+".
std::optional<std::size_t> env_usize(const rl_trajectory::EnvLookup& env, const std::string& name);
error::CodeError invalid_numeric_option(std::string field, std::string message);

}  // namespace nyx::agent_api
