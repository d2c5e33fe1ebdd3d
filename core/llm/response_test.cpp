/*
 * Checks the JSON forms of token usage, call metadata and tool definitions, then the accessors of
 * LlmResponse and the variants of StreamEvent. The round-trip tables pair an input with the text
 * expected after reading and writing it again. Read errors are matched by part of their message,
 * so a change of wording fails these tests too. Most other values are built with positional braces
 * and depend on the member order of the structs.
 */
#include "core/llm/response.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/writer.hpp"
#include "core/llm/stream_event.hpp"
#include "testing/json_record.hpp"

namespace nyx::llm {
namespace {

using ::testing::HasSubstr;

// Missing cache counts are written back as explicit nulls, unlike the fields of LlmResponseMeta,
// which are left out. In the last case the keys come in mixed order and go out in a fixed one. Its
// total, 18446744073709551615, is 2^64 - 1: a count that went through a double would not come back
// the same.
TEST(TokenUsageJson, RoundTrips) {
  const nyx::testing::RoundTrip cases[] = {
      {"no cache counts", R"({"prompt_tokens":1,"completion_tokens":2,"total_tokens":3})",
       R"({"prompt_tokens":1,"completion_tokens":2,"total_tokens":3,"cache_read_tokens":null,"cache_write_tokens":null})"},
      {"null cache counts",
       R"({"prompt_tokens":1,"completion_tokens":2,"total_tokens":3,"cache_read_tokens":null,"cache_write_tokens":null})",
       R"({"prompt_tokens":1,"completion_tokens":2,"total_tokens":3,"cache_read_tokens":null,"cache_write_tokens":null})"},
      {"cache counts and largest values, unknown key skipped",
       R"({"total_tokens":18446744073709551615,"x":"y","cache_write_tokens":0,"completion_tokens":0,"prompt_tokens":7,"cache_read_tokens":5})",
       R"({"prompt_tokens":7,"completion_tokens":0,"total_tokens":18446744073709551615,"cache_read_tokens":5,"cache_write_tokens":0})"},
  };
  nyx::testing::check_round_trips<TokenUsage>(cases);
  auto usage = json::from_text<TokenUsage>(R"({"prompt_tokens":1,"completion_tokens":2,"total_tokens":3})");
  // Compares the struct itself, because a round trip of text would not notice two fields swapped
  // alike in reading and writing.
  EXPECT_EQ(usage, (TokenUsage{1, 2, 3, std::nullopt, std::nullopt}));
}

TEST(TokenUsageJson, ReadErrors) {
  struct Case {
    // Filled while the table is built, by reading the bad input; the loop below only compares.
    std::string error;
    const char* expected;
  };
  // -1 is an integer out of range, so it is an invalid value, while 1.5 and "1" are invalid types.
  // 2.0 is refused as well: a whole number written as a float is not converted, and a field being
  // optional does not relax the type it must have when present.
  const Case cases[] = {
      {nyx::testing::read_error<TokenUsage>(R"({"prompt_tokens":1,"completion_tokens":2})"),
       "missing field `total_tokens`"},
      {nyx::testing::read_error<TokenUsage>(R"({"prompt_tokens":-1,"completion_tokens":2,"total_tokens":3})"),
       "invalid value: integer `-1`, expected u64"},
      {nyx::testing::read_error<TokenUsage>(
           R"({"prompt_tokens":1.5,"completion_tokens":2,"total_tokens":3})"),
       "invalid type: floating point `1.5`, expected u64"},
      {nyx::testing::read_error<TokenUsage>(
           R"({"prompt_tokens":"1","completion_tokens":2,"total_tokens":3})"),
       R"(invalid type: string "1", expected u64)"},
      {nyx::testing::read_error<TokenUsage>(
           R"({"prompt_tokens":1,"completion_tokens":2,"total_tokens":3,"cache_read_tokens":2.0})"),
       "invalid type: floating point `2.0`, expected u64"},
      {nyx::testing::read_error<TokenUsage>(
           R"({"prompt_tokens":1,"prompt_tokens":1,"completion_tokens":2,"total_tokens":3})"),
       "duplicate field `prompt_tokens`"},
      {nyx::testing::read_error<TokenUsage>("[1,2,3]"), "invalid type: sequence, expected struct TokenUsage"},
  };
  for (const auto& c : cases) EXPECT_THAT(c.error, HasSubstr(c.expected));
}

// Null and missing both end up as no key at all. The last input lists the eight known keys in
// reverse, so its expected text shows that the order comes from the writer and not from the input;
// the unknown "other" is dropped.
TEST(LlmResponseMetaJson, RoundTrips) {
  const nyx::testing::RoundTrip cases[] = {
      {"nothing known", "{}", "{}"},
      {"null reads as absent", R"({"provider":null,"duration_ms":null})", "{}"},
      {"only the duration", R"({"duration_ms":12})", R"({"duration_ms":12})"},
      {"everything, in declared order",
       R"({"duration_ms":9,"first_token_ms":3,"response_object":"chat.completion","response_model":"m-2","response_id":"r1","request_url":"http://h/v1/chat/completions","request_model":"m","provider":"openai","other":1})",
       R"({"provider":"openai","request_model":"m","request_url":"http://h/v1/chat/completions","response_id":"r1","response_model":"m-2","response_object":"chat.completion","first_token_ms":3,"duration_ms":9})"},
  };
  nyx::testing::check_round_trips<LlmResponseMeta>(cases);
  // Writes a default-built value directly, with no read before it.
  EXPECT_EQ(nyx::testing::record_text(LlmResponseMeta{}), "{}");
}

// Optional allows a field to be absent or null, but not to have the wrong type. A second
// "provider" is an error; neither value wins.
TEST(LlmResponseMetaJson, ReadErrors) {
  EXPECT_THAT(nyx::testing::read_error<LlmResponseMeta>(R"({"provider":"a","provider":"b"})"),
              HasSubstr("duplicate field `provider`"));
  EXPECT_THAT(nyx::testing::read_error<LlmResponseMeta>(R"({"first_token_ms":-3})"),
              HasSubstr("invalid value: integer `-3`, expected u64"));
  EXPECT_THAT(nyx::testing::read_error<LlmResponseMeta>(R"({"provider":7})"),
              HasSubstr("invalid type: integer `7`, expected a string"));
}

// The keys inside the schema come back in name order: "type" is first in the input and last in the
// output, after "properties" and "required". The outer keys follow the order name, description,
// parameters instead.
TEST(ToolDefinitionJson, RoundTripsAndErrors) {
  const nyx::testing::RoundTrip cases[] = {
      {"schema kept as a value",
       R"({"parameters":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]},"description":"Read a file","name":"read"})",
       R"({"name":"read","description":"Read a file","parameters":{"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"}})"},
      {"empty description and schema", R"({"name":"x","description":"","parameters":{}})",
       R"({"name":"x","description":"","parameters":{}})"},
  };
  nyx::testing::check_round_trips<ToolDefinition>(cases);
  // An empty schema is accepted above, but leaving the key out is an error.
  EXPECT_THAT(nyx::testing::read_error<ToolDefinition>(R"({"name":"x","description":""})"),
              HasSubstr("missing field `parameters`"));
}

TEST(LlmResponse, ToolCallsInBlockOrder) {
  // The four trailing {} are usage, stop_reason, meta and logprobs, all left empty.
  LlmResponse text_only{Message{"assistant", {ContentBlock::Text{"hi"}}, std::nullopt}, {}, {}, {}, {}};
  EXPECT_TRUE(text_only.tool_calls().empty());

  LlmResponse mixed{
      Message{"assistant",
              {ContentBlock::Text{"a"}, ContentBlock::ToolUse{"A", "read", json::parse(R"({"p":1})")},
               ContentBlock::Text{"b"}, ContentBlock::ToolUse{"B", "ls", json::Value::object()}},
              std::nullopt},
      {},
      {},
      {},
      {}};
  // The text block between the two calls does not disturb their order, A before B, and the ids,
  // names and inputs are all compared.
  EXPECT_EQ(mixed.tool_calls(), (std::vector<ToolCall>{{"A", "read", json::parse(R"({"p":1})")},
                                                       {"B", "ls", json::Value::object()}}));
  // The text blocks are joined with no separator, although a tool call stands between them.
  EXPECT_EQ(mixed.text(), "ab");
}

TEST(LlmResponse, ReasoningIsNotText) {
  // The third member of Message is the reasoning. With no content blocks the text must stay empty,
  // though reasoning is set.
  LlmResponse r{Message{"assistant", {}, "thinking"}, {}, {}, {}, {}};
  EXPECT_EQ(r.text(), "");
}

TEST(StreamEvent, VariantsHoldTheirPayloads) {
  std::vector<StreamEvent> events{
      StreamEvent::TextDelta{"Hel"},
      StreamEvent::TextDelta{"lo"},
      StreamEvent::ToolInputDelta{"{\"a\"", std::nullopt},
      StreamEvent::Done{
          LlmResponse{Message{"assistant", {ContentBlock::Text{"Hello"}}, std::nullopt}, {}, {}, {}, {}}},
  };
  std::string text;
  for (const auto& e : events) {
    // get_if gives null for another kind of event, so the tool delta and Done are passed over and
    // "Hel" + "lo" makes "Hello".
    if (const auto* d = e.get_if<StreamEvent::TextDelta>()) text += d->text;
  }
  EXPECT_EQ(text, "Hello");
  // ASSERT ends the test on a null pointer, which the next check would dereference.
  ASSERT_NE(events.back().get_if<StreamEvent::Done>(), nullptr);
  // Done carries the whole answer, so its text must equal the deltas joined above.
  EXPECT_EQ(events.back().get_if<StreamEvent::Done>()->response.text(), text);
  // A tool input delta can come without an id, and its text may be a mere fragment of JSON.
  EXPECT_EQ(events[2].get_if<StreamEvent::ToolInputDelta>()->id, std::nullopt);
}

}  // namespace
}  // namespace nyx::llm
