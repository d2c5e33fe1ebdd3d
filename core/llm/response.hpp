#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/llm/message.hpp"
#include "core/llm/response_meta.hpp"
#include "core/llm/token_logprob.hpp"
#include "core/llm/tool.hpp"
#include "core/llm/usage.hpp"

namespace nyx::llm {

// One complete model answer. No JSON form of its own.
struct LlmResponse {
  Message message;  // role "assistant": text blocks, tool_use blocks, reasoning
  TokenUsage usage;
  // Why the model stopped, in the provider's words ("length", "max_tokens", ...).
  std::optional<std::string> stop_reason;
  std::optional<LlmResponseMeta> meta;
  std::vector<TokenLogProb> logprobs;  // empty when none were asked for or given

  // Message::text of the answer; the reasoning is not part of it.
  std::string text() const { return message.text(); }
  // One call per ToolUse block, in block order.
  std::vector<ToolCall> tool_calls() const;

  friend bool operator==(const LlmResponse&, const LlmResponse&) = default;
};

}  // namespace nyx::llm
