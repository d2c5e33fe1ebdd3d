/*
 * Checks that StreamChunkReader turns the JSON text of one streamed chunk into a record, and gives
 * a null pointer for text that breaks its rules. The first test looks at the fields one by one,
 * the second runs a table of accepted and refused texts, and the third compares a long-used reader
 * with a fresh one at each step. In all three, one reader serves several texts in a row, so what
 * it carries over from one read to the next is under test as well.
 */
#include "core/llm/openai/streaming/stream_chunk_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nyx::llm::openai {
namespace {

// The opening and closing brackets match, so the result is valid JSON for any count from one up: 2
// gives "[[]]".
std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(StreamChunkReader, ReadsTheFieldsOfAChunk) {
  StreamChunkReader reader;
  // The text ends in a blank after the last brace, which is accepted; other text after the value
  // is refused in the next test.
  const auto chunk = reader.read(
      R"({"id":"c1","object":"chat.completion.chunk","created":1750000000,"model":"m","choices":[{"index":0,)"
      R"("delta":{"content":"h\u00e9\n","reasoning_content":null,"tool_calls":[{"index":2,"id":"call_1",)"
      R"("type":"function","function":{"name":"write","arguments":"{\"a\":"}}]},"logprobs":null,)"
      R"("finish_reason":"tool_calls"}],"usage":{"prompt_tokens":3,"completion_tokens":4,"total_tokens":7}} )");
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->id, "c1");
  EXPECT_EQ(chunk->model, "m");
  ASSERT_EQ(chunk->choices.size(), 1u);
  const OpenAiStreamChoice& choice = chunk->choices[0];
  EXPECT_EQ(choice.finish_reason, "tool_calls");
  ASSERT_TRUE(choice.delta);
  EXPECT_EQ(choice.delta->content, "h\xC3\xA9\n");
  // A JSON null reads the same as a member that is not there.
  EXPECT_FALSE(choice.delta->reasoning_content);
  ASSERT_TRUE(choice.delta->tool_calls);
  const OpenAiToolCallDelta& call = choice.delta->tool_calls->at(0);
  // The index comes from the wire and need not match the place in the array: this call is at place
  // 0 and has index 2.
  EXPECT_EQ(call.index, 2u);
  EXPECT_EQ(call.id, "call_1");
  // The arguments are a fragment of JSON held in a string, so one layer of escapes goes and the
  // unfinished object stays as it is.
  EXPECT_EQ(call.function->arguments, R"({"a":)");
  ASSERT_TRUE(chunk->usage);
  EXPECT_EQ(chunk->usage->total_tokens, 7u);
  // The record is reused from chunk to chunk: what a later chunk lacks is
  // absent, not left over from the one before.
  const auto next = reader.read(R"({"id":"c2","choices":[{"delta":{"refusal":"no"}}]})");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, "c2");
  EXPECT_FALSE(next->model);
  EXPECT_FALSE(next->usage);
  ASSERT_EQ(next->choices.size(), 1u);
  EXPECT_FALSE(next->choices[0].finish_reason);
  ASSERT_TRUE(next->choices[0].delta);
  EXPECT_FALSE(next->choices[0].delta->content);
  EXPECT_FALSE(next->choices[0].delta->tool_calls);
  EXPECT_EQ(next->choices[0].delta->refusal, "no");
  const auto empty = reader.read(R"({"choices":[]})");
  ASSERT_TRUE(empty);
  // An empty array is a valid chunk, while a chunk with no "choices" member is refused.
  EXPECT_TRUE(empty->choices.empty());
}

TEST(StreamChunkReader, RefusesWhatTheStrictRulesRefuse) {
  const std::string deep = nested_arrays(126);  // with the chunk around it: 127 levels
  // With the object around it this makes 128 levels, the first depth that is refused.
  const std::string too_deep = nested_arrays(127);
  struct Case {
    const char* name;
    std::string text;
    // True when a record is expected, false when a null pointer is.
    bool read;
  };
  const Case cases[] = {
      {"repeated key in the chunk", R"({"choices":[],"id":"a","id":"b"})", false},
      {"repeated unknown key", R"({"choices":[],"x":1,"x":1})", false},
      {"repeated key in a delta", R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", false},
      {"repeated key inside a skipped member", R"({"choices":[],"x":{"a":1,"a":2}})", false},
      {"repeated key inside usage", R"({"choices":[],"usage":{"total_tokens":1,"total_tokens":2}})", false},
      {"fractional index", R"({"choices":[{"delta":{"tool_calls":[{"index":1.0}]}}]})", false},
      {"negative index", R"({"choices":[{"delta":{"tool_calls":[{"index":-1}]}}]})", false},
      {"missing index", R"({"choices":[{"delta":{"tool_calls":[{"id":"c"}]}}]})", false},
      {"missing choices", R"({"id":"a"})", false},
      {"not an object", R"([1])", false},
      {"text after the value", R"({"choices":[]} x)", false},
      {"second value", R"({"choices":[]}{})", false},
      {"bad skipped number", R"({"choices":[],"created":01})", false},
      {"bad skipped literal", R"({"choices":[],"x":nul})", false},
      {"bad escape", R"({"choices":[],"id":"\q"})", false},
      {"repeated key, once escaped", R"({"choices":[],"id":"a","\u0069d":"b"})", false},
      {"escaped key read as its name", R"({"\u0063hoices":[]})", true},
      {"control character in a string", "{\"choices\":[],\"id\":\"a\x01\"}", false},
      {"invalid UTF-8 in a string", "{\"choices\":[],\"id\":\"a\xC3(\"}", false},
      {"escaped quote inside a string", R"({"choices":[{"delta":{"content":"say \"hi\""}}]})", true},
      {"content of the wrong type", R"({"choices":[{"delta":{"content":5}}]})", false},
      {"big integer in a skipped member", R"({"choices":[],"created":123456789012345678901234567890})", true},
      {"deep skipped member", R"({"choices":[],"x":)" + deep + "}", true},
      {"too deep skipped member", R"({"choices":[],"x":)" + too_deep + "}", false},
  };
  StreamChunkReader reader;
  // Accepted texts follow refused ones here, so a refusal must leave the reader fit for the next
  // text.
  for (const Case& c : cases) EXPECT_EQ(reader.read(c.text) != nullptr, c.read) << c.name;
}

TEST(StreamChunkReader, AChunkReadsTheSameAfterAnyChunkBefore) {
  // The members before "choices" repeat from chunk to chunk, and a reader
  // goes on after them when they do: every chunk must still read as it does
  // alone.
  const std::string head = R"({"id":"a","object":"o","created":1,"model":"m",)";
  struct Step {
    std::string text;
    // Picks the entry point: read_valid_utf8 for text taken to be valid UTF-8 already, read for
    // text whose bytes are still to be checked.
    bool valid_utf8;
  };
  // The order matters, since each step is a trial of what the ones before it left in the reader.
  // Add new cases next to the step they should follow.
  const std::vector<Step> steps = {
      {head + R"("choices":[{"delta":{"content":"x"}}]})", true},
      {head + R"("choices":[],"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}})", true},
      {head + R"("choices":[],"model":"again"})", true},  // a member of the head repeated
      {head + R"("choices":[],"created":2})", true},      // an unknown one repeated
      {R"({"id":"b","choices":[],"id":"c"})", true},      // refused after setting the id
      {head + R"("choices":[]})", true},
      {R"({"id":"d","\u0063hoices":[]})", true},  // no head to take
      {head + R"("choices":[]})", true},
      {R"({"id":"\u0061","object":"o","created":1,"model":"m","choices":[]})", true},
      {"{\"id\":\"\xC3(\",\"choices\":[]}", true},
      {"{\"id\":\"\xC3(\",\"choices\":[]}", false},  // its strings checked this time
      {R"({"model":"n","choices":[{"delta":{}}],"id":"e"})", true},
      {R"({"model":"n","choices":[{"delta":{}}]})", true},
      // A longer head after a shorter one.
      {R"({"id":"a","y":1,"choices":[]})", true},
      {R"({"id":"a","y":1,"x":1,"choices":[]})", true},
      {R"({"id":"a","y":1,"x":1,"choices":[],"y":2})", true},
      {R"({"id":"a","y":1,"x":1,"choices":[],"x":2})", true},
      {R"({"id":"a","y":1,"x":1,"model":"m","choices":[],"model":"n"})", true},
      {head + R"("choices":[]} x)", true},
      {head + R"("choices":[{}]})", true},
  };
  StreamChunkReader reader;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    // Built anew for each step, so it has no history and gives the expected result.
    StreamChunkReader alone;
    const OpenAiStreamChunk* got =
        step.valid_utf8 ? reader.read_valid_utf8(step.text) : reader.read(step.text);
    const OpenAiStreamChunk* want =
        step.valid_utf8 ? alone.read_valid_utf8(step.text) : alone.read(step.text);
    ASSERT_EQ(got != nullptr, want != nullptr) << i;
    // Both readers refused the text, so there are no fields to compare.
    if (!got) continue;
    EXPECT_EQ(got->id, want->id) << i;
    EXPECT_EQ(got->object, want->object) << i;
    EXPECT_EQ(got->model, want->model) << i;
    EXPECT_EQ(got->usage.has_value(), want->usage.has_value()) << i;
    EXPECT_EQ(got->choices.size(), want->choices.size()) << i;
  }
}

}  // namespace
}  // namespace nyx::llm::openai
