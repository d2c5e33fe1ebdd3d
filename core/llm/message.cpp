/*
 * Builds conversation messages from text, attachments and tool output, and converts them to and
 * from JSON. The builders give the user role and leave the reasoning unset. The writer form has a
 * fixed field order and the value form sorts its keys, but both leave out absent reasoning instead
 * of writing null.
 */
#include "core/llm/message.hpp"

#include <string_view>

#include "base/json/record_reader.hpp"

namespace nyx::llm {
namespace {
constexpr std::string_view kMessageFields[] = {"role", "content", "reasoning_content"};
}  // namespace

Message Message::user(std::string text) {
  Message m{"user", {}, std::nullopt};
  // Empty text still makes a block, so the content is not empty.
  m.content.emplace_back(ContentBlock::Text{std::move(text)});
  return m;
}

Message Message::user_with_attachments(std::string text, const std::vector<Attachment>& attachments) {
  Message m{"user", {}, std::nullopt};
  m.content.reserve(attachments.size() + 1);
  for (const auto& a : attachments) m.content.push_back(a.to_content_block());
  m.content.emplace_back(ContentBlock::Text{std::move(text)});
  return m;
}

Message Message::tool_result(std::string tool_use_id, std::string content, bool is_error) {
  Message m{"user", {}, std::nullopt};
  // The flag is always set here, so a success is written as false and not as null.
  m.content.emplace_back(ContentBlock::ToolResult{
      std::move(tool_use_id), ToolResultContentField::Text{std::move(content)}, is_error});
  return m;
}

Message Message::tool_result_with_images(std::string tool_use_id, std::string content,
                                         const std::vector<Attachment>& images, bool is_error) {
  ToolResultContentField::Parts parts;
  // One extra place for the text part: two images make three parts.
  parts.parts.reserve(images.size() + 1);
  parts.parts.emplace_back(ToolResultContent::Text{std::move(content)});
  for (const auto& image : images)
    parts.parts.emplace_back(ToolResultContent::Image{image.to_image_source()});
  Message m{"user", {}, std::nullopt};
  m.content.emplace_back(ContentBlock::ToolResult{std::move(tool_use_id), std::move(parts), is_error});
  return m;
}

std::string Message::text() const {
  std::string out;
  for (const auto& block : content) {
    // Other kinds of block add nothing, so a message of tool calls alone gives an empty string.
    if (const auto* t = block.get_if<ContentBlock::Text>()) out += t->text;
  }
  return out;
}

void Message::to_json(json::Writer& w) const {
  w.begin_object()
      .field("role", role)
      .field("content", content)
      .optional_field("reasoning_content", reasoning_content)
      .end_object();
}

json::Value Message::to_value() const {
  json::Value v = json::Value::object();
  v["role"] = role;
  json::Value blocks = json::Value::array();
  for (const auto& block : content) blocks.push_back(block.to_value());
  v["content"] = std::move(blocks);
  // An empty string counts as present and is written.
  if (reasoning_content) v["reasoning_content"] = *reasoning_content;
  return v;
}

Message Message::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct Message", kMessageFields);
  // The content must be there but may be an empty array; a missing or null reasoning_content reads
  // as absent.
  return Message{r.required<std::string>("role"), r.required<std::vector<ContentBlock>>("content"),
                 r.optional<std::string>("reasoning_content")};
}

}  // namespace nyx::llm
