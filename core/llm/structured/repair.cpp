/*
 * Words the follow-up sent to the model after an unusable answer and adds it to the conversation.
 * Two builders make the text, one for output that failed validation and one for output that could
 * not be parsed; append_repair_context then places that text according to the mode.
 */
#include "core/llm/structured/repair.hpp"

#include <fmt/format.h>

#include "base/text/char_boundary.hpp"
#include "base/text/trim.hpp"

namespace nyx::llm::structured {

namespace {

constexpr std::string_view kNoJsonRepair =
    "Your previous response contained no JSON. Respond with ONLY a single valid JSON object that matches the "
    "schema \u2014 no prose, no markdown, no analysis, and put the object in your reply content (not in a "
    "thinking/reasoning aside).";

constexpr std::string_view kExtraCallResult = "Ignored: call the tool exactly once.";

}  // namespace

std::string build_repair_message(std::string_view raw_text, const std::vector<std::string>& errors) {
  std::string excerpt;
  if (raw_text.size() <= kRepairExcerptBytes) {
    excerpt = raw_text;
  } else {
    // The marker gives the full size of the output, not that of the excerpt, which may end a
    // little under the limit so as not to split a character.
    excerpt = fmt::format("{}...[truncated, {} bytes total]",
                          text::truncate_to_bytes(raw_text, kRepairExcerptBytes), raw_text.size());
  }
  std::string lines;
  for (const auto& error : errors) {
    if (!lines.empty()) lines += '\n';
    lines += "- ";
    lines += error;
  }
  // The output goes in as an argument, so braces in its JSON are not read as format fields.
  return fmt::format(
      "Your previous output failed schema validation:\n\n{}\n\nValidation errors:\n{}\n\nPlease return ONLY "
      "a "
      "corrected JSON object that fixes these errors. No explanation, no markdown.",
      excerpt, lines);
}

std::string build_parse_failure_repair(std::string_view first_raw) {
  // Trimming only decides whether the answer is blank; the quote below keeps its outer white
  // space.
  if (text::trim(first_raw).empty()) return std::string(kNoJsonRepair);
  return fmt::format(
      "Your previous output could not be parsed as a JSON object:\n\n{}\n\nReturn ONLY a single valid JSON "
      "object "
      "matching the schema \u2014 no prose, no markdown.",
      text::truncate_to_bytes(first_raw, kRepairExcerptBytes));
}

void append_repair_context(std::vector<Message>& conversation, const Message& answer, std::string repair_text,
                           StructuredMode mode) {
  // `answer` must not be an element of `conversation`: this may reallocate the vector, and the
  // loop below still reads `answer`.
  conversation.push_back(answer);
  if (mode == StructuredMode::Tool) {
    bool first = true;
    for (const auto& block : answer.content) {
      const auto* call = block.get_if<ContentBlock::ToolUse>();
      if (!call) continue;
      // The text is moved out for the first call only, and the return below then keeps the
      // moved-from string from being used again.
      conversation.push_back(Message::tool_result(
          call->id, first ? std::move(repair_text) : std::string(kExtraCallResult), true));
      first = false;
    }
    if (!first) return;
  }
  conversation.push_back(Message::user(std::move(repair_text)));
}

}  // namespace nyx::llm::structured
