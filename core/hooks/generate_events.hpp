#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::hooks {

// One tool call of a model answer, as hooks see it.
struct ToolCallInfo {
  std::string name;
  json::Value args;
  void to_json(json::Writer& w) const;
  friend bool operator==(const ToolCallInfo&, const ToolCallInfo&) = default;
};

// Token counts as hooks see them, in 32 bits.
struct TokenUsageInfo {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::uint32_t total_tokens = 0;

  // Each count held at 4,294,967,295 when larger, never wrapped to a small one.
  static TokenUsageInfo saturated(std::uint64_t prompt, std::uint64_t completion, std::uint64_t total);
  void to_json(json::Writer& w) const;
  friend bool operator==(const TokenUsageInfo&, const TokenUsageInfo&) = default;
};

// The payload of generate_start: a model call is about to be made.
struct GenerateStartEvent {
  std::string session_id;  // empty when the run has none
  std::string prompt;
  std::optional<std::string> system_prompt;
  std::string model_provider;
  std::string model_name;
  std::vector<std::string> available_tools;
  void to_json(json::Writer& w) const;
  friend bool operator==(const GenerateStartEvent&, const GenerateStartEvent&) = default;
};

// The payload of generate_end: a model call answered.
struct GenerateEndEvent {
  std::string session_id;
  std::string prompt;
  std::string response_text;
  std::vector<ToolCallInfo> tool_calls;
  TokenUsageInfo usage;
  std::uint64_t duration_ms = 0;
  void to_json(json::Writer& w) const;
  friend bool operator==(const GenerateEndEvent&, const GenerateEndEvent&) = default;
};

}  // namespace nyx::hooks
