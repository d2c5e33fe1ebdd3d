#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/llm/message.hpp"
#include "core/llm/tool.hpp"

// Token estimation: a quick, provider-independent estimate of what a request costs: about four
// bytes of UTF-8 text per token, counted without a tokenizer.
namespace nyx::llm {

// Bytes of the system prompt, of every message (role + 4, reasoning, block
// texts, image data, tool-use id/name/compact input, tool-result id/content)
// and of every tool (name, description, compact parameters, + 16), divided by
// 4 rounded up. Sums saturate at the largest u64 instead of wrapping.
std::uint64_t estimate_prompt_tokens(std::span<const Message> messages,
                                     std::optional<std::string_view> system_prompt,
                                     std::span<const ToolDefinition> tools);

// The same with no system prompt and no tools.
std::uint64_t estimate_message_tokens(std::span<const Message> messages);

}  // namespace nyx::llm
