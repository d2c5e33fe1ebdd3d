#pragma once

#include <string>

#include "base/json/writer.hpp"

namespace nyx::hooks {

// Which limit a rate-limit hook is told about.
struct RateLimitType {
  enum class Kind { LlmTokenLimit, LlmRequestLimit, ApiRequestLimit, ToolExecutionLimit, Custom };
  Kind kind = Kind::LlmTokenLimit;
  std::string custom;  // the text of the custom alternative

  // "llm_token_limit", "llm_request_limit", "api_request_limit", "tool_execution_limit", or {"custom": text}.
  void to_json(json::Writer& w) const;
  friend bool operator==(const RateLimitType&, const RateLimitType&) = default;
};

}  // namespace nyx::hooks
