#pragma once

#include <string>

#include "core/llm/message.hpp"
#include "core/llm/tool_result_content.hpp"

// Plain-text transcript lines of messages, for the compaction summary call.
namespace nyx::compaction {

// "{role}:", one entry per block (text as is, "[image: {} · {} encoded
// bytes]", "Tool call {name} ({id}): {input}", "Tool result|error ({id}):
// {content}"), then "Reasoning: {}" when the reasoning is not blank; joined
// by line feeds.
std::string render_message_for_summary(const llm::Message& message);

// A plain string as it is; parts as their texts and image lines joined by
// line feeds.
std::string render_tool_result_content(const llm::ToolResultContentField& content);

}  // namespace nyx::compaction
