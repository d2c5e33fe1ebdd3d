/*
 * Converts messages between the flat shape JavaScript uses and the core's typed blocks, block by
 * block and in order. The two directions are not inverses: a block written with its type alone,
 * such as an image, comes back as an empty text block, and a tool result with several parts comes
 * back with one text.
 */
#include "sdk/node/event_protocol/message_object.hpp"

#include <utility>

namespace nyx::node {

llm::ContentBlock js_content_block_to_core(ContentBlockObject block) {
  if (block.type == "tool_result") {
    // The content becomes a single text part. is_error is passed on as an optional, so unset stays
    // distinct from false.
    return llm::ContentBlock::ToolResult{
        std::move(block.tool_use_id).value_or(""),
        llm::ToolResultContentField::Text{std::move(block.result_content).value_or("")},
        block.is_error,
    };
  }
  if (block.type == "tool_use") {
    // Calling value_or on a moved optional moves the string or JSON value out instead of copying
    // it, which is fine as the block is owned here.
    return llm::ContentBlock::ToolUse{std::move(block.id).value_or(""), std::move(block.name).value_or(""),
                                      std::move(block.input).value_or(nullptr)};
  }
  return llm::ContentBlock::Text{std::move(block.text).value_or("")};
}

ContentBlockObject core_content_block_to_js(const llm::ContentBlock& block) {
  ContentBlockObject out;
  if (const auto* b = block.get_if<llm::ContentBlock::Text>()) {
    out.type = "text";
    out.text = b->text;
  } else if (block.get_if<llm::ContentBlock::Image>()) {
    out.type = "image";
  } else if (const auto* b = block.get_if<llm::ContentBlock::ToolUse>()) {
    out.type = "tool_use";
    out.id = b->id;
    out.name = b->name;
    out.input = b->input;
  } else if (const auto* b = block.get_if<llm::ContentBlock::ToolResult>()) {
    out.type = "tool_result";
    out.tool_use_id = b->tool_use_id;
    out.result_content = b->content.as_text();
    out.is_error = b->is_error;
  } else if (block.get_if<llm::ContentBlock::Thinking>()) {
    out.type = "thinking";
  } else {
    // The last branch takes whatever the tests above did not match, so a block kind added to the
    // core would be reported under this type until it gets its own branch.
    out.type = "redacted_thinking";
  }
  return out;
}

llm::Message message_object_to_core(MessageObject message) {
  llm::Message out;
  out.role = std::move(message.role);
  out.content.reserve(message.content.size());
  for (auto& block : message.content) out.content.push_back(js_content_block_to_core(std::move(block)));
  return out;
}

// Reads from a const message and copies, so the core's conversation is unchanged.
MessageObject core_message_to_object(const llm::Message& message) {
  MessageObject out;
  out.role = message.role;
  out.content.reserve(message.content.size());
  for (const auto& block : message.content) out.content.push_back(core_content_block_to_js(block));
  return out;
}

}  // namespace nyx::node
