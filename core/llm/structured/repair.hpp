#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/llm/message.hpp"
#include "core/llm/structured/mode.hpp"

namespace nyx::llm::structured {

// Longest failed output quoted back to the model, in bytes.
inline constexpr std::size_t kRepairExcerptBytes = 2000;

// The repair request for a value that failed validation: the output (cut at
// 2000 bytes with a "...[truncated, {} bytes total]" marker) and one "- {}"
// line per error.
std::string build_repair_message(std::string_view raw_text, const std::vector<std::string>& errors);

// The repair request for an answer without usable JSON: quotes `first_raw`
// (cut at 2000 bytes), or asks for JSON in the reply when it is blank.
std::string build_parse_failure_repair(std::string_view first_raw);

// Appends the failed answer and the repair request to the conversation. In
// Tool mode every tool call of the answer gets its result, since providers
// refuse a call left unanswered or a result for no call: the first carries the
// repair text as an error, the others a short error. Without a tool call, and
// in the other modes, the repair text is a user message.
void append_repair_context(std::vector<Message>& conversation, const Message& answer, std::string repair_text,
                           StructuredMode mode);

}  // namespace nyx::llm::structured
