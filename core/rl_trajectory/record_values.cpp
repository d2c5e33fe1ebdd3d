/*
 * Turns messages, tool calls, token usage and log probabilities into JSON values for a trajectory.
 * Messages are built from the inside out: capture_messages calls capture_message, which calls
 * capture_content_block, and long texts pass through capture_text with the same config on the way.
 * The remaining functions take no config and write their strings uncut. Absent optional values
 * become null, so the keys of a given form stay the same.
 */
#include "core/rl_trajectory/record_values.hpp"

#include <cmath>
#include <type_traits>

#include "core/rl_trajectory/captured_text.hpp"

namespace nyx::rl_trajectory {
namespace {

// JSON has no notation for infinity or NaN, so such a value is written as null and the line stays
// parseable.
json::Value finite_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

json::Value optional_count(const std::optional<std::uint64_t>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

// Missing bytes give null, whereas a present but empty list gives [], so the two remain
// distinguishable. Bytes are written as numbers: 72 and 105 become [72,105].
json::Value token_bytes(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes) return nullptr;
  json::Value out = json::Value::array();
  for (std::uint8_t b : *bytes) out.push_back(static_cast<std::uint64_t>(b));
  return out;
}

}  // namespace

json::Value capture_content_block(const RlTrajectoryConfig& config, const llm::ContentBlock& block) {
  using B = llm::ContentBlock;
  // The branch is picked at compile time for each alternative of the variant, so the fields used
  // in one branch need not exist in the other block types.
  return std::visit(
      [&config](const auto& b) -> json::Value {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, B::Text>) {
          return {{"text", capture_text(config, b.text).to_value()}, {"type", "text"}};
        } else if constexpr (std::is_same_v<T, B::Image>) {
          // The source's own encoding name is not written.
          return {{"source",
                   {{"data", capture_text(config, b.source.data).to_value()},
                    {"media_type", b.source.media_type}}},
                  {"type", "image"}};
        } else if constexpr (std::is_same_v<T, B::ToolUse>) {
          // The input goes in as structured JSON and is not subject to max_text_bytes, so a large
          // tool argument is recorded in full.
          return {{"id", b.id}, {"input", b.input}, {"name", b.name}, {"type", "tool_use"}};
        } else if constexpr (std::is_same_v<T, B::ToolResult>) {
          // The content is flattened to one text first, so the length, digest and cut describe
          // that text and not the structure it came from.
          return {{"content", capture_text(config, b.content.as_text()).to_value()},
                  {"is_error", b.is_error ? json::Value(*b.is_error) : json::Value(nullptr)},
                  {"tool_use_id", b.tool_use_id},
                  {"type", "tool_result"}};
        } else if constexpr (std::is_same_v<T, B::Thinking>) {
          return {{"signature", b.signature},
                  {"thinking", capture_text(config, b.thinking).to_value()},
                  {"type", "thinking"}};
        } else {
          // Guards the final branch: a new block kind added to the variant stops compilation here
          // instead of being written as redacted thinking.
          static_assert(std::is_same_v<T, B::RedactedThinking>);
          return {{"data", capture_text(config, b.data).to_value()}, {"type", "redacted_thinking"}};
        }
      },
      block.value);
}

json::Value capture_message(const RlTrajectoryConfig& config, const llm::Message& message) {
  json::Value content = json::Value::array();
  // Blocks keep their order, and the size limit applies to each captured text separately, so a
  // message with many blocks can exceed it in total.
  for (const auto& block : message.content) content.push_back(capture_content_block(config, block));
  json::Value out = json::Value::object();
  out["content"] = std::move(content);
  out["reasoning_content"] = message.reasoning_content
                                 ? capture_text(config, *message.reasoning_content).to_value()
                                 : json::Value(nullptr);
  out["role"] = message.role;
  return out;
}

// The result changes type with the setting: an array when messages are included, an object when
// they are not. An empty span gives [] or an object with count 0 and no roles.
json::Value capture_messages(const RlTrajectoryConfig& config, std::span<const llm::Message> messages) {
  json::Value out = json::Value::array();
  if (config.include_messages) {
    for (const auto& m : messages) out.push_back(capture_message(config, m));
    return out;
  }
  // From here the same array collects roles instead of messages. Repeated roles are kept, so its
  // length equals the count.
  for (const auto& m : messages) out.push_back(m.role);
  return json::Value{
      {"count", static_cast<std::uint64_t>(messages.size())}, {"included", false}, {"roles", std::move(out)}};
}

json::Value tool_call_value(const llm::ToolCall& call) {
  return {{"args", call.arguments}, {"tool", call.name}, {"tool_call_id", call.id}};
}

json::Value tool_definition_value(const llm::ToolDefinition& definition) {
  return {{"description", definition.description},
          {"name", definition.name},
          {"parameters", definition.parameters.get()}};
}

// The total is copied from the usage record, not computed here, so it need not equal the sum of
// the other counts.
json::Value token_usage_value(const llm::TokenUsage& usage) {
  return {{"cache_read_tokens", optional_count(usage.cache_read_tokens)},
          {"cache_write_tokens", optional_count(usage.cache_write_tokens)},
          {"completion_tokens", usage.completion_tokens},
          {"prompt_tokens", usage.prompt_tokens},
          {"total_tokens", usage.total_tokens}};
}

json::Value top_token_logprob_value(const llm::TopTokenLogProb& logprob) {
  return {{"bytes", token_bytes(logprob.bytes)},
          {"logprob", finite_or_null(logprob.logprob)},
          {"token", logprob.token}};
}

// The alternatives are converted one level deep and keep their given order. With none,
// top_logprobs is an empty array, not null.
json::Value token_logprob_value(const llm::TokenLogProb& logprob) {
  json::Value top = json::Value::array();
  for (const auto& t : logprob.top_logprobs) top.push_back(top_token_logprob_value(t));
  return {{"bytes", token_bytes(logprob.bytes)},
          {"logprob", finite_or_null(logprob.logprob)},
          {"token", logprob.token},
          {"top_logprobs", std::move(top)}};
}

}  // namespace nyx::rl_trajectory
