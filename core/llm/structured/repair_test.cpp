/*
 * Pins down the exact wording of the repair messages, where their quotes are cut, and how the
 * messages are placed in a conversation. The wording tests compare whole strings, so a change to a
 * prompt has to be made here as well. The placement tests start from a one-message conversation
 * and check what follows it, using only_result to open tool results.
 */
#include "core/llm/structured/repair.hpp"

#include <gtest/gtest.h>

#include "base/json/parser.hpp"

namespace nyx::llm::structured {
namespace {

// Null when the role is not user, when there is not exactly one block, or when that block is no
// tool result. The pointer reaches into `m`, so it lasts only while the conversation is left
// unchanged.
const ContentBlock::ToolResult* only_result(const Message& m) {
  if (m.role != "user" || m.content.size() != 1) return nullptr;
  return m.content[0].get_if<ContentBlock::ToolResult>();
}

TEST(RepairMessage, QuotesOutputAndErrors) {
  EXPECT_EQ(build_repair_message(R"({"a":1})", {"$: missing name", "/a: wrong type"}),
            "Your previous output failed schema validation:\n\n{\"a\":1}\n\nValidation errors:\n- $: missing "
            "name\n- "
            "/a: wrong type\n\nPlease return ONLY a corrected JSON object that fixes these errors. No "
            "explanation, no "
            "markdown.");
}

TEST(RepairMessage, ExcerptIsCutAt2000Bytes) {
  auto quoted = [](const std::string& raw) {
    auto text = build_repair_message(raw, {"e"});
    // The first blank line ends the introduction, and the excerpt runs from there to the errors
    // heading, so a `raw` that held that heading itself would be cut short.
    auto from = text.find("\n\n") + 2;
    return text.substr(from, text.find("\n\nValidation errors:") - from);
  };
  std::string long_text(5000, 'x');
  EXPECT_EQ(quoted(long_text), std::string(2000, 'x') + "...[truncated, 5000 bytes total]");
  // Exactly at the limit nothing is cut and no marker is added.
  std::string exact(2000, 'y');
  EXPECT_EQ(quoted(exact), exact);
  // Byte 2000 falls inside a three-byte character: the excerpt stops before it.
  std::string multi = std::string(1999, 'z') + "\xe2\x82\xac" + "tail";
  // The total is 1999 + 3 + 4 = 2006 bytes, counted before the cut.
  EXPECT_EQ(quoted(multi), std::string(1999, 'z') + "...[truncated, 2006 bytes total]");
}

TEST(ParseFailureRepair, QuotesProseOrAsksForJson) {
  const std::string no_json = build_parse_failure_repair("");
  // Counted in bytes: the dash takes three in UTF-8, which is also how the expected text below
  // spells it.
  EXPECT_EQ(no_json.size(), 228u);
  EXPECT_EQ(no_json,
            "Your previous response contained no JSON. Respond with ONLY a single valid JSON object that "
            "matches the "
            "schema \xe2\x80\x94 no prose, no markdown, no analysis, and put the object in your reply "
            "content (not in "
            "a thinking/reasoning aside).");
  // White space alone counts as blank and gets the same request as an empty answer.
  EXPECT_EQ(build_parse_failure_repair(" \n "), no_json);

  EXPECT_EQ(build_parse_failure_repair("I cannot do that."),
            "Your previous output could not be parsed as a JSON object:\n\nI cannot do that.\n\nReturn ONLY "
            "a single "
            "valid JSON object matching the schema \xe2\x80\x94 no prose, no markdown.");
  // The two-byte character fills bytes 2000 and 2001, so the cut drops it whole and leaves 1999
  // letters.
  std::string prose = std::string(1999, 'p') + "\xc3\xa9" + "more";
  auto text = build_parse_failure_repair(prose);
  EXPECT_NE(text.find(std::string(1999, 'p') + "\n\nReturn ONLY"), std::string::npos);
  // This message carries no truncation marker, unlike the one for validation errors.
  EXPECT_EQ(text.find("truncated"), std::string::npos);
}

TEST(RepairContext, UserMessageOutsideToolMode) {
  for (auto mode : {StructuredMode::Json, StructuredMode::Prompt, StructuredMode::Strict}) {
    std::vector<Message> conversation{Message::user("prompt")};
    Message answer{"assistant", {ContentBlock::Text{"nope"}}, "why"};
    append_repair_context(conversation, answer, "fix it", mode);
    ASSERT_EQ(conversation.size(), 3u);
    // The failed answer is compared as a whole message, so it must be kept with all its parts, not
    // just its text.
    EXPECT_EQ(conversation[1], answer);
    EXPECT_EQ(conversation[2], Message::user("fix it"));
  }
}

TEST(RepairContext, ToolModeAnswersEveryToolCall) {
  std::vector<Message> conversation{Message::user("prompt")};
  Message answer{"assistant",
                 {ContentBlock::Text{"calling"}, ContentBlock::ToolUse{"c1", "emit_x", json::parse("{}")},
                  ContentBlock::ToolUse{"c2", "emit_x", json::parse("{\"a\":1}")}},
                 std::nullopt};
  append_repair_context(conversation, answer, "fix it", StructuredMode::Tool);
  // The prompt, the answer and one result per tool call; the text block gets none, and no user
  // message with the repair text follows.
  ASSERT_EQ(conversation.size(), 4u);
  EXPECT_EQ(conversation[1], answer);
  // Results stand in the order of the calls, so c1 carries the repair text and c2 the short error.
  const auto* first = only_result(conversation[2]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->tool_use_id, "c1");
  EXPECT_EQ(first->content.as_text(), "fix it");
  EXPECT_EQ(first->is_error, true);
  const auto* second = only_result(conversation[3]);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->tool_use_id, "c2");
  EXPECT_EQ(second->is_error, true);
  // Only asks for some text, which leaves the wording of the short error free to change.
  EXPECT_FALSE(second->content.as_text().empty());
}

// A tool result must answer a call of the answer, so an answer without one
// gets the repair request as a user message, as in the other modes.
TEST(RepairContext, ToolModeWithoutToolCallUsesAUserMessage) {
  std::vector<Message> conversation{Message::user("prompt")};
  Message answer{"assistant", {ContentBlock::Text{"{\"a\":1}"}}, std::nullopt};
  append_repair_context(conversation, answer, "fix it", StructuredMode::Tool);
  ASSERT_EQ(conversation.size(), 3u);
  EXPECT_EQ(conversation[2], Message::user("fix it"));
}

}  // namespace
}  // namespace nyx::llm::structured
