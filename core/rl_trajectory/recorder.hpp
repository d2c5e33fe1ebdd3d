#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "core/llm/message.hpp"
#include "core/llm/response.hpp"
#include "core/llm/tool.hpp"
#include "core/llm/usage.hpp"
#include "core/rl_trajectory/config.hpp"
#include "core/rl_trajectory/env_lookup.hpp"

namespace nyx::rl_trajectory {

// What a run starts from, for the "execution_start" line.
struct RlExecutionStart {
  std::string session_id;
  std::filesystem::path workspace;
  std::string prompt;
  std::vector<llm::Message> history;
  std::string planning_mode;  // "Auto", "Disabled" or "Enabled"
  std::optional<std::string> system_prompt;
  std::uint64_t max_tool_rounds = 0;
};

// Appends one JSON line per step of a run to a session's trajectory file.
// Copies share one file and one sequence counter. A default-built recorder
// is disabled: every record operation returns at once. Recording never fails
// its caller: a line that cannot be written is logged as a warning and lost.
// Record operations may be called from any thread at the same time; each
// line goes out whole in one append. Called on a runtime's worker, they leave
// the write to the blocking pool (flush() waits for it); on any other thread
// the line is in the file when they return.
class RlTrajectoryRecorder {
 public:
  RlTrajectoryRecorder() = default;

  // A disabled recorder for no configuration or mode Off. Otherwise creates
  // the file's missing directories (0700) and opens the file for appending
  // (created 0600: it holds prompts and tool outputs), then reads the run
  // identifiers from `env`. Blocking file work. Throws nyx::Error "failed to
  // create RL trajectory directory {}" or "failed to open RL trajectory JSONL
  // {}" over the system error.
  static RlTrajectoryRecorder from_config(const std::optional<RlTrajectoryConfig>& config,
                                          const EnvLookup& env = process_env());

  bool enabled() const { return inner_ != nullptr; }
  // Whether both write the same file (or both write nothing): copies share it.
  bool shares_target_with(const RlTrajectoryRecorder& other) const { return inner_ == other.inner_; }

  // Blocks until every line recorded so far is in the file (or lost with a
  // warning). Not from a runtime's worker.
  void flush() const;

  void record_execution_start(const RlExecutionStart& start) const;
  void record_llm_request(std::string_view session_id, std::uint64_t turn,
                          std::span<const llm::Message> messages,
                          const std::optional<std::string>& system_prompt,
                          std::span<const llm::ToolDefinition> tool_definitions,
                          std::uint64_t estimated_prompt_tokens) const;
  void record_llm_response(std::string_view session_id, std::uint64_t turn, const llm::LlmResponse& response,
                           std::uint64_t duration_ms) const;
  void record_tool_call(std::string_view session_id, std::uint64_t turn, const llm::ToolCall& call) const;
  void record_tool_result(std::string_view session_id, std::uint64_t turn, std::string_view tool_call_id,
                          std::string_view tool_name, std::string_view output, std::int32_t exit_code,
                          std::uint64_t duration_ms, const std::optional<json::Value>& metadata,
                          std::optional<std::string> error_kind) const;
  // `percent_before`: estimated tokens over the context window (0.9 is 90 %).
  void record_context_compacted(std::string_view session_id, std::uint64_t before_messages,
                                std::span<const llm::Message> after_messages, float percent_before) const;
  void record_execution_end(std::string_view session_id, bool success,
                            const std::optional<std::string>& final_text,
                            const std::optional<llm::TokenUsage>& usage,
                            std::optional<std::uint64_t> tool_calls_count,
                            const std::optional<std::string>& error_message) const;

  class Inner;

 private:
  explicit RlTrajectoryRecorder(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<Inner> inner_;
};

}  // namespace nyx::rl_trajectory
