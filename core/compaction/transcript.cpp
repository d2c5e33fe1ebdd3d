/*
 * Turns a message into plain text by walking its blocks once, adding an entry for each, then the
 * reasoning. Tool results go through render_tool_result_content, whose image parts share
 * image_line with image blocks. Image bytes stay out of the text; the media type and encoded size
 * stand in for them.
 */
#include "core/compaction/transcript.hpp"

#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "base/text/trim.hpp"

namespace nyx::compaction {

namespace {

std::string image_line(const llm::ImageSource& source) {
  return fmt::format("[image: {} \u00B7 {} encoded bytes]", source.media_type, source.data.size());
}

std::string block_entry(const llm::ContentBlock& block) {
  if (const auto* t = block.get_if<llm::ContentBlock::Text>()) return t->text;
  if (const auto* i = block.get_if<llm::ContentBlock::Image>()) return image_line(i->source);
  if (const auto* u = block.get_if<llm::ContentBlock::ToolUse>()) {
    return fmt::format("Tool call {} ({}): {}", u->name, u->id, json::to_string(u->input));
  }
  // Expects a ToolResult once the three kinds above are ruled out; std::get throws on anything
  // else.
  const auto& r = std::get<llm::ContentBlock::ToolResult>(block.value);
  return fmt::format("Tool {} ({}): {}", r.is_error.value_or(false) ? "error" : "result", r.tool_use_id,
                     render_tool_result_content(r.content));
}

}  // namespace

std::string render_tool_result_content(const llm::ToolResultContentField& content) {
  if (const auto* t = content.get_if<llm::ToolResultContentField::Text>()) return t->text;
  std::string out;
  bool first = true;
  for (const auto& part : content.get_if<llm::ToolResultContentField::Parts>()->parts) {
    // A flag rather than out.empty(), so that an empty first part still gets its separator: "" and
    // "a" give "\na".
    if (!first) out += '\n';
    first = false;
    if (const auto* t = part.get_if<llm::ToolResultContent::Text>()) {
      out += t->text;
    } else {
      out += image_line(part.get_if<llm::ToolResultContent::Image>()->source);
    }
  }
  return out;
}

std::string render_message_for_summary(const llm::Message& message) {
  std::string out = message.role + ":";
  for (const auto& block : message.content) {
    out += '\n';
    out += block_entry(block);
  }
  // Trimming decides whether the reasoning is added; the text itself goes in untrimmed.
  if (message.reasoning_content && !text::trim(*message.reasoning_content).empty()) {
    out += "\nReasoning: ";
    out += *message.reasoning_content;
  }
  return out;
}

}  // namespace nyx::compaction
