#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/llm/attachment.hpp"
#include "core/llm/content_block.hpp"

namespace nyx::llm {

// One turn of the conversation. User prompts and tool results are both "user"
// messages; the model's answers are "assistant" messages. The system prompt is
// never a message.
struct Message {
  std::string role;
  std::vector<ContentBlock> content;  // may be empty
  std::optional<std::string> reasoning_content;

  // One Text block.
  static Message user(std::string text);
  // One Image block per attachment, in order, then the Text block last.
  static Message user_with_attachments(std::string text, const std::vector<Attachment>& attachments);
  // One ToolResult block with plain text content.
  static Message tool_result(std::string tool_use_id, std::string content, bool is_error);
  // One ToolResult block whose content is always the parts form: the text
  // part, then one image part per image (also when there is none).
  static Message tool_result_with_images(std::string tool_use_id, std::string content,
                                         const std::vector<Attachment>& images, bool is_error);

  // The texts of the Text blocks joined with no separator.
  std::string text() const;

  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  static Message from_json(const json::Value& v);

  friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace nyx::llm
