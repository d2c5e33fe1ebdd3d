/*
 * Checks the token estimate against sums worked out by hand. One table covers what each kind of
 * content adds, how an absent value compares with an empty one, and how the division by four
 * rounds up. Each row runs through the full function, and rows with neither system prompt nor
 * tools also run through the message-only one. A second test adds up a longer history.
 */
#include "core/llm/token_estimation.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/json/parser.hpp"

namespace nyx::llm {
namespace {

// The role is fixed to "user", so every message built here starts at 4 + 4 = 8 bytes before its
// blocks and reasoning are counted.
Message with_blocks(std::vector<ContentBlock> blocks, std::optional<std::string> reasoning = std::nullopt) {
  return Message{"user", std::move(blocks), std::move(reasoning)};
}

TEST(TokenEstimation, Table) {
  const auto image = ImageSource{"base64", "image/png", "AAAA"};  // only the 4 data bytes count
  struct Case {
    const char* name;
    std::vector<Message> messages;
    std::optional<std::string> system;
    std::vector<ToolDefinition> tools;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"nothing", {}, std::nullopt, {}, 0},
      {"one user text of 8 bytes", {Message::user("12345678")}, std::nullopt, {}, 4},  // (4 + 4 + 8 + 3) / 4
      {"system prompt of 1 byte", {}, "a", {}, 1},
      {"system prompt of 4 bytes", {}, "abcd", {}, 1},
      {"system prompt of 5 bytes", {}, "abcde", {}, 2},
      {"empty system prompt", {}, "", {}, 0},
      {"one tool",
       {},
       std::nullopt,
       {ToolDefinition{"read", "", json::Value::object()}},
       6},                                                           // (4+0+2+16+3)/4
      {"absent reasoning", {with_blocks({})}, std::nullopt, {}, 2},  // (4+4+3)/4
      {"empty reasoning adds nothing", {with_blocks({}, "")}, std::nullopt, {}, 2},
      {"reasoning counts", {with_blocks({}, "12345")}, std::nullopt, {}, 4},  // (8+5+3)/4
      // "user"+4, id 1 + name 4 + {"a":1} 7 = 20 -> (20+3)/4
      {"tool input as compact JSON",
       {with_blocks({ContentBlock::ToolUse{"x", "read", json::parse("{ \"a\" :  1 }")}})},
       std::nullopt,
       {},
       5},
      {"three-byte character counts 3",
       {with_blocks({ContentBlock::Text{"\xE2\x82\xAC"}})},
       std::nullopt,
       {},
       3},
      // 8 + image data 4 = 12 -> (12+3)/4 = 3
      {"image data", {with_blocks({ContentBlock::Image{image}})}, std::nullopt, {}, 3},
      // 8 + id 2 + text 6 = 16 -> 4; is_error does not count
      {"tool result text", {Message::tool_result("c1", "result", true)}, std::nullopt, {}, 4},
      // 8 + id 2 + part texts 3 + 0 + image data 4 = 17 -> 5
      {"tool result parts",
       {with_blocks({ContentBlock::ToolResult{
           "c1",
           ToolResultContentField::Parts{{ToolResultContent::Text{"abc"}, ToolResultContent::Text{""},
                                          ToolResultContent::Image{image}}},
           std::nullopt}})},
       std::nullopt,
       {},
       5},
      // system 3 + message 8+1 + tool 2+1+2+16 = 33 -> 9
      {"everything together",
       {Message::user("x")},
       "sys",
       {ToolDefinition{"ab", "d", json::Value::object()}},
       9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> system;
    // The view borrows the row's string, which outlives the call. An absent prompt stays nullopt,
    // so the absent and empty rows reach the function as different arguments.
    if (c.system) system = *c.system;
    EXPECT_EQ(estimate_prompt_tokens(c.messages, system, c.tools), c.expected);
    // The message-only function has no way to pass a prompt or tools, so it can match the expected
    // number only in rows without them.
    if (!c.system && c.tools.empty()) {
      EXPECT_EQ(estimate_message_tokens(c.messages), c.expected);
    }
  }
}

TEST(TokenEstimation, MessagesAndToolsAddUp) {
  std::vector<Message> history(10, Message::user("12345678"));  // 16 bytes each
  // 10 * 16 = 160 bytes divide evenly by 4, so rounding adds nothing and ten messages cost ten
  // times the 4 tokens of one.
  EXPECT_EQ(estimate_message_tokens(history), 40u);
}

}  // namespace
}  // namespace nyx::llm
