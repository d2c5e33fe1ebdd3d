#pragma once

// Conversation messages and their blocks as JavaScript exchanges them: a
// flat block shape with optional fields, and its conversions to and from the
// core's blocks. Neither conversion fails.

#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "core/llm/content_block.hpp"
#include "core/llm/message.hpp"

namespace nyx::node {

struct ContentBlockObject {
  std::string type;  // "text", "tool_use", "tool_result"; "image" and the thinking kinds only when written
  std::optional<std::string> text;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<json::Value> input;
  std::optional<std::string> tool_use_id;
  std::optional<std::string> result_content;
  std::optional<bool> is_error;

  friend bool operator==(const ContentBlockObject&, const ContentBlockObject&) = default;
};

struct MessageObject {
  std::string role;
  std::vector<ContentBlockObject> content;
};

// By `type`, compared exactly: "tool_result" and "tool_use" give those
// blocks, their missing fields empty (the input null); any other type is a
// text block, so an image cannot be sent this way.
llm::ContentBlock js_content_block_to_core(ContentBlockObject block);

// Images and thinking blocks give their type alone: their data stays in the
// core. A tool result's parts give the texts of their text parts joined by
// "\n".
ContentBlockObject core_content_block_to_js(const llm::ContentBlock& block);

// The role as it is, the blocks in order; no reasoning content.
llm::Message message_object_to_core(MessageObject message);
// The reasoning content is left out.
MessageObject core_message_to_object(const llm::Message& message);

}  // namespace nyx::node
