#pragma once

#include <span>

#include "base/json/value.hpp"
#include "core/llm/content_block.hpp"
#include "core/llm/message.hpp"
#include "core/llm/token_logprob.hpp"
#include "core/llm/tool.hpp"
#include "core/llm/usage.hpp"
#include "core/rl_trajectory/config.hpp"

// The JSON forms of the values a trajectory line carries. Built as generic
// values, so every object comes out with its members in byte order at every
// depth, including the objects that come from outside (arguments, schemas).
namespace nyx::rl_trajectory {

// {"content": [block forms], "reasoning_content": captured or null, "role"}.
json::Value capture_message(const RlTrajectoryConfig& config, const llm::Message& message);

// With include_messages: an array of message forms. Otherwise only a summary:
// {"count", "included": false, "roles": [...]}.
json::Value capture_messages(const RlTrajectoryConfig& config, std::span<const llm::Message> messages);

// One form per block kind, named by "type"; texts, image data and tool-result
// contents captured.
json::Value capture_content_block(const RlTrajectoryConfig& config, const llm::ContentBlock& block);

// {"args", "tool", "tool_call_id"}.
json::Value tool_call_value(const llm::ToolCall& call);
// {"description", "name", "parameters"}.
json::Value tool_definition_value(const llm::ToolDefinition& definition);
// All five counts; an absent cache count as null.
json::Value token_usage_value(const llm::TokenUsage& usage);
// {"bytes" or null, "logprob" (null when not finite), "token", "top_logprobs"}.
json::Value token_logprob_value(const llm::TokenLogProb& logprob);
// {"bytes" or null, "logprob" (null when not finite), "token"}.
json::Value top_token_logprob_value(const llm::TopTokenLogProb& logprob);

}  // namespace nyx::rl_trajectory
