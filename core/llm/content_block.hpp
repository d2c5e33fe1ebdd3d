#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/llm/image_source.hpp"
#include "core/llm/tool_result_content.hpp"

namespace nyx::llm {

// One block of a message, tagged by "type" ("text", "image", "tool_use",
// "tool_result", "thinking", "redacted_thinking"); the tag is written first,
// then the variant's fields in the order declared here.
struct ContentBlock {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Image {
    ImageSource source;
    friend bool operator==(const Image&, const Image&) = default;
  };
  struct ToolUse {
    std::string id;     // the call id the provider gave
    std::string name;   // the tool's name
    json::Value input;  // the call's arguments
    friend bool operator==(const ToolUse&, const ToolUse&) = default;
  };
  struct ToolResult {
    std::string tool_use_id;  // the `id` of the ToolUse block this answers
    ToolResultContentField content;
    // Absent only in a block read without it (or with null); written as null then.
    std::optional<bool> is_error;
    friend bool operator==(const ToolResult&, const ToolResult&) = default;
  };
  // A model's visible reasoning with the provider's signature over it. Kept
  // as received: the provider checks it when it is sent back.
  struct Thinking {
    std::string thinking;
    std::string signature;
    friend bool operator==(const Thinking&, const Thinking&) = default;
  };
  // Reasoning the provider handed over only in encrypted form.
  struct RedactedThinking {
    std::string data;
    friend bool operator==(const RedactedThinking&, const RedactedThinking&) = default;
  };

  std::variant<Text, Image, ToolUse, ToolResult, Thinking, RedactedThinking> value;

  ContentBlock(Text t) : value(std::move(t)) {}
  ContentBlock(Image i) : value(std::move(i)) {}
  ContentBlock(ToolUse u) : value(std::move(u)) {}
  ContentBlock(ToolResult r) : value(std::move(r)) {}
  ContentBlock(Thinking t) : value(std::move(t)) {}
  ContentBlock(RedactedThinking r) : value(std::move(r)) {}

  // A thinking or redacted-thinking block: what only the provider that gave
  // it can take back.
  bool is_thinking() const { return value.index() >= 4; }

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&value);
  }

  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  static ContentBlock from_json(const json::Value& v);

  friend bool operator==(const ContentBlock&, const ContentBlock&) = default;
};

}  // namespace nyx::llm
