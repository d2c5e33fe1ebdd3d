#pragma once

// The records the Messages API sends back: a whole answer and the events of a
// streamed one. Unknown keys are ignored; a missing required key, a wrong type
// or an unknown "type" tag makes a record unreadable (json::Error).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/parser.hpp"
#include "base/json/value.hpp"

namespace nyx::llm::anthropic {

// How the provider's JSON is read: records refuse a key given twice, while a
// tool call's "input" is a plain value whose repeated keys keep the last.
inline constexpr std::string_view kPlainWireMembers[] = {"input"};
inline constexpr json::ParseOptions kWireParse{.plain_members = kPlainWireMembers};

struct AnthropicUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::optional<std::uint64_t> cache_read_input_tokens;
  std::optional<std::uint64_t> cache_creation_input_tokens;

  static AnthropicUsage from_json(const json::Value& v);
  friend bool operator==(const AnthropicUsage&, const AnthropicUsage&) = default;
};

// A content block, tagged "text", "tool_use", "thinking" or
// "redacted_thinking".
struct AnthropicContentBlock {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct ToolUse {
    std::string id;
    std::string name;
    json::Value input;
    friend bool operator==(const ToolUse&, const ToolUse&) = default;
  };
  struct Thinking {
    std::string thinking;
    std::string signature;  // empty at the start of a streamed block; it comes last
    friend bool operator==(const Thinking&, const Thinking&) = default;
  };
  struct RedactedThinking {
    std::string data;
    friend bool operator==(const RedactedThinking&, const RedactedThinking&) = default;
  };
  std::variant<Text, ToolUse, Thinking, RedactedThinking> value;

  static AnthropicContentBlock from_json(const json::Value& v);
  friend bool operator==(const AnthropicContentBlock&, const AnthropicContentBlock&) = default;
};

// The body of a non-streamed answer.
struct AnthropicResponse {
  std::optional<std::string> id;
  std::optional<std::string> model;
  std::optional<std::string> response_type;  // "type"
  // Blocks of other types (of tools the provider runs itself, for one) are
  // left out rather than refused: this client has no place for them. A block
  // without a readable "type" still fails.
  std::vector<AnthropicContentBlock> content;
  std::string stop_reason;
  AnthropicUsage usage;

  static AnthropicResponse from_json(const json::Value& v);
  // For debug logs.
  std::string debug_string() const;
};

struct AnthropicMessageStart {
  std::optional<std::string> id;
  std::optional<std::string> type;
  std::optional<std::string> model;
  AnthropicUsage usage;
};

struct AnthropicDelta {
  struct TextDelta {
    std::string text;
  };
  struct InputJsonDelta {
    std::string partial_json;
  };
  struct ThinkingDelta {
    std::string thinking;
  };
  struct SignatureDelta {
    std::string signature;
  };
  std::variant<TextDelta, InputJsonDelta, ThinkingDelta, SignatureDelta> value;

  static AnthropicDelta from_json(const json::Value& v);
};

// One event of a streamed answer (one "data:" line).
struct AnthropicStreamEvent {
  struct MessageStart {
    AnthropicMessageStart message;
  };
  struct ContentBlockStart {
    std::uint64_t index = 0;
    AnthropicContentBlock content_block;
  };
  struct ContentBlockDelta {
    std::uint64_t index = 0;
    AnthropicDelta delta;
  };
  struct ContentBlockStop {
    std::uint64_t index = 0;
  };
  struct MessageDelta {
    std::string stop_reason;      // "delta"."stop_reason"
    std::uint64_t output_tokens;  // "usage"."output_tokens"
  };
  struct MessageStop {};
  struct Ping {};
  struct Error {
    std::string type;  // "error"."type"
    std::string message;
  };
  std::variant<MessageStart, ContentBlockStart, ContentBlockDelta, ContentBlockStop, MessageDelta,
               MessageStop, Ping, Error>
      value;

  static AnthropicStreamEvent from_json(const json::Value& v);
};

}  // namespace nyx::llm::anthropic
