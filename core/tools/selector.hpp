#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/llm/message.hpp"
#include "core/llm/tool.hpp"

// Which tools a model request offers, decided by keywords of the prompt: a
// greeting offers none, the file and delegation tools are always offered,
// git, batch, program and web tools only when the prompt talks about them,
// and an MCP tool when the prompt names its server or tool.
namespace nyx::tools {

// Copies of the definitions to offer, in their input order.
std::vector<llm::ToolDefinition> select_tools_for_prompt(std::span<const llm::ToolDefinition> definitions,
                                                         std::string_view prompt);
// The same for the text of the last six messages (tool-role messages and
// non-text blocks contribute nothing).
std::vector<llm::ToolDefinition> select_tools_for_messages(std::span<const llm::ToolDefinition> definitions,
                                                           std::span<const llm::Message> messages);

// Whether the prompt is nothing but a greeting or thanks ("Hi there!!",
// "谢谢。"); punctuation inside it counts, so "hi, there" is not.
bool is_standalone_conversation(std::string_view prompt);

// Whether any word occurs in `text` as a substring; an empty word always does.
bool contains_any(std::string_view text, std::span<const std::string_view> words);

// White space, ASCII punctuation and symbols, and the ideographic and
// full-width marks, ellipsis and waving hand that surround a greeting.
bool is_conversational_boundary(char32_t c);
// Tokens too generic to tie a prompt to an MCP server ("mcp", "tool", ...).
bool is_generic_mcp_namespace_token(std::string_view token);
// The namespace tokens plus common verbs ("get", "list", ...).
bool is_generic_mcp_action_token(std::string_view token);

}  // namespace nyx::tools
