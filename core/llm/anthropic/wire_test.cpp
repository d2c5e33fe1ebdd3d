/*
 * Checks how JSON in the Messages API's format becomes wire records, both for whole answers and
 * for single events of a stream. Sample texts, taken from the shared transcripts or written in
 * place, are parsed and handed to from_json. The tests then compare the resulting fields, or look
 * at the exception when the text must be refused. No state passes between the tests, so they can
 * run in any order.
 */
#include "core/llm/anthropic/wire.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "testing/llm/anthropic_transcripts.hpp"

namespace nyx::llm::anthropic {
namespace {

using ::testing::HasSubstr;
namespace transcripts = ::nyx::testing::anthropic;

// Parsing and conversion happen in one step, and whatever either throws passes through to the
// caller; read_error depends on that.
AnthropicResponse read(std::string_view text) { return AnthropicResponse::from_json(json::parse(text)); }

// Turns a thrown message into a plain string that a table can match. Input that reads without
// error gives "(no error)", which contains none of the expected fragments, so a case that wrongly
// succeeds still fails its check.
std::string read_error(std::string_view text) {
  try {
    read(text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(AnthropicWire, WholeAnswers) {
  auto text = read(transcripts::message_text());
  EXPECT_EQ(text.id, "msg_01XFDUDYJgAACzvnptvVoYEL");
  EXPECT_EQ(text.response_type, "message");
  EXPECT_EQ(text.stop_reason, "end_turn");
  // The numbers follow the declaration order of AnthropicUsage: 12 input, 6 output, 3 read from
  // the cache and 2 spent creating it.
  EXPECT_EQ(text.usage, (AnthropicUsage{12, 6, 3, 2}));
  EXPECT_EQ(text.content,
            (std::vector<AnthropicContentBlock>{{AnthropicContentBlock::Text{"Hello! How can I help?"}}}));

  auto tool = read(transcripts::message_tool_use());
  // Comparing whole vectors checks the number and order of blocks too. The tool input is compared
  // as a parsed value, so spacing in the transcript does not matter.
  EXPECT_EQ(
      tool.content,
      (std::vector<AnthropicContentBlock>{
          {AnthropicContentBlock::Text{"Let me check."}},
          {AnthropicContentBlock::ToolUse{"toolu_01", "get_weather", json::parse(R"({"city":"Paris"})")}}}));
}

TEST(AnthropicWire, ThinkingBlocksOfAWholeAnswerAreRead) {
  auto r = read(transcripts::message_thinking());
  using B = AnthropicContentBlock;
  EXPECT_EQ(
      r.content,
      (std::vector<B>{
          {B::Thinking{"Two plus two is four.", "EqQBCgIYAhIM1gbcDa9GJwZA2b3hGgxBdjrkzLoky3dl1pkiMOYds"}},
          {B::RedactedThinking{"EmwKAhgBEgy3va3pzix/LafPsn4aDFIT2Xlxh0L5L8rLVyIwxtE3rAFBa8cr3qpP"}},
          {B::Text{"The answer is 4."}}}));
  // An empty optional does not equal one holding 0, so this tells cache counts that were not given
  // from counts of zero.
  EXPECT_EQ(r.usage, (AnthropicUsage{30, 50, std::nullopt, std::nullopt}));
  // Blocks of kinds this client has no place for are passed over.
  auto other = read(
      R"({"content":[{"type":"server_tool_use","id":"s","name":"web_search","input":{}},)"
      R"({"type":"text","text":"t"}],"stop_reason":"end_turn","usage":{"input_tokens":1,"output_tokens":1}})");
  // Two blocks go in and one comes out. The text block after the skipped one is still read, so a
  // position in content need not match the position in the provider's array.
  EXPECT_EQ(other.content, (std::vector<B>{{B::Text{"t"}}}));
}

TEST(AnthropicWire, UnreadableAnswers) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each text has a single defect, so the expected fragment can only come from the rule under
  // test. An input_tokens of -1, for example, is valid JSON but does not fit an unsigned count.
  const Case cases[] = {
      {R"({"stop_reason":"end_turn","usage":{"input_tokens":1,"output_tokens":1}})",
       "missing field `content`"},
      {R"({"content":[],"usage":{"input_tokens":1,"output_tokens":1}})", "missing field `stop_reason`"},
      {R"({"content":[],"stop_reason":"end_turn"})", "missing field `usage`"},
      {R"({"content":[],"stop_reason":"end_turn","usage":{"input_tokens":1}})",
       "missing field `output_tokens`"},
      {R"({"content":[],"stop_reason":"end_turn","usage":{"input_tokens":-1,"output_tokens":1}})",
       "expected u64"},
      {R"({"content":[{"text":"no tag"}],"stop_reason":"end_turn","usage":{"input_tokens":1,"output_tokens":1}})",
       "missing field `type`"},
      {R"({"content":[{"type":"tool_use","id":"x","input":{}}],"stop_reason":"s","usage":{"input_tokens":1,"output_tokens":1}})",
       "missing field `name`"},
      {R"({"content":{},"stop_reason":"s","usage":{"input_tokens":1,"output_tokens":1}})",
       "expected a sequence"},
  };
  // Only a fragment has to match, which leaves room for other words around it. The input is
  // printed because the rows share one assertion and a failure would not otherwise show which row
  // it was.
  for (const auto& c : cases) EXPECT_THAT(read_error(c.text), HasSubstr(c.error)) << c.text;
}

TEST(AnthropicWire, StreamEvents) {
  using E = AnthropicStreamEvent;
  auto ev = [](std::string_view text) { return AnthropicStreamEvent::from_json(json::parse(text)); };

  auto start =
      ev(R"({"type":"message_start","message":{"id":"m","usage":{"input_tokens":3,"output_tokens":0}}})");
  // This must stop the test on failure, since std::get on the wrong alternative would throw in the
  // lines below.
  ASSERT_TRUE(std::holds_alternative<E::MessageStart>(start.value));
  EXPECT_EQ(std::get<E::MessageStart>(start.value).message.id, "m");
  // The event and the message inside it can each have a "type". Here only the event has one, and
  // it must not leak into the message.
  EXPECT_FALSE(std::get<E::MessageStart>(start.value).message.type);

  auto delta =
      ev(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":7}})");
  EXPECT_EQ(std::get<E::MessageDelta>(delta.value).stop_reason, "end_turn");
  EXPECT_EQ(std::get<E::MessageDelta>(delta.value).output_tokens, 7u);

  auto error = ev(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})");
  EXPECT_EQ(std::get<E::Error>(error.value).type, "overloaded_error");

  auto thinking =
      ev(R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})");
  // The block came without a "signature" key and reads as an empty string instead of failing.
  EXPECT_EQ(std::get<E::ContentBlockStart>(thinking.value).content_block,
            (AnthropicContentBlock{AnthropicContentBlock::Thinking{"", ""}}));
  auto signature =
      ev(R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"s"}})");
  EXPECT_EQ(
      std::get<AnthropicDelta::SignatureDelta>(std::get<E::ContentBlockDelta>(signature.value).delta.value)
          .signature,
      "s");

  // All of these are well-formed JSON, so the refusal comes from from_json. A missing index is not
  // taken as 0 although the member defaults to 0, and a null stop_reason is not read as an empty
  // string. An unknown delta kind fails as well, whereas a whole answer skips blocks of unknown
  // types.
  const char* unreadable[] = {
      R"({"type":"message_start","message":{"id":"m"}})",
      R"({"type":"content_block_start","content_block":{"type":"text","text":""}})",
      R"({"type":"content_block_start","index":0,"content_block":{"type":"redacted_thinking"}})",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"citations_delta","citation":{}}})",
      R"({"type":"content_block_stop"})",
      R"({"type":"message_delta","delta":{"stop_reason":null},"usage":{"output_tokens":1}})",
      R"({"type":"message_delta","delta":{"stop_reason":"x"}})",
      R"({"type":"error","error":{"type":"x"}})",
      R"({"type":"unknown"})",
      R"({"index":0})",
      R"([])",
  };
  for (const char* text : unreadable) EXPECT_ANY_THROW(ev(text)) << text;
}

}  // namespace
}  // namespace nyx::llm::anthropic
