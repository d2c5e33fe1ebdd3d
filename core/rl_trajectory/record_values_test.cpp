/*
 * Pins the JSON forms of captured texts, messages, tool calls, usage and log probabilities. Most
 * checks compare the complete serialized string, so a renamed key, a changed member order or a
 * null turned into a missing key fails the test. Digests are computed with the same hash function
 * over the uncut text, which proves what was hashed without spelling out the hex. Small limits
 * force cuts on short inputs.
 */
#include "core/rl_trajectory/record_values.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/encoding/sha256.hpp"
#include "base/json/writer.hpp"
#include "core/rl_trajectory/captured_text.hpp"

namespace nyx::rl_trajectory {
namespace {

using json::Value;

// The path merely fills its field, since capturing opens no file; the tests vary the limit and the
// include flag.
RlTrajectoryConfig with_max(std::uint64_t max, bool include_messages = true) {
  return RlTrajectoryConfig{"t.jsonl", max, RlTrajectoryMode::On, include_messages};
}

TEST(CaptureText, CutsOnCharacterBoundaries) {
  const std::string empty_digest = encoding::sha256_hex("");
  // An empty text is under the limit, so it is not marked as cut, yet it still carries a digest.
  EXPECT_EQ(capture_text(with_max(8), ""), (CapturedText{0, empty_digest, false, ""}));

  const std::string five = "a\u00e9\u00e9";  // 1 + 2 + 2 bytes
  const std::string digest = encoding::sha256_hex(five);
  EXPECT_EQ(capture_text(with_max(5), five), (CapturedText{5, digest, false, five}));
  // Four bytes would end inside the second two-byte character, so the prefix stops after three.
  // With a limit of 2 the first such character does not fit either, and "a" remains.
  EXPECT_EQ(capture_text(with_max(4), five), (CapturedText{5, digest, true, "a\u00e9"}));
  EXPECT_EQ(capture_text(with_max(2), five), (CapturedText{5, digest, true, "a"}));
  // A limit of zero keeps no text, but the length and digest still describe all five bytes.
  EXPECT_EQ(capture_text(with_max(0), five), (CapturedText{5, digest, true, ""}));
  // The accented letter sits in an ordinary literal between the raw ones because escapes are not
  // processed inside a raw string.
  EXPECT_EQ(json::to_string(capture_text(with_max(4), five).to_value()), R"({"byte_len":5,"sha256":")" +
                                                                             digest +
                                                                             R"(","text":"a)"
                                                                             "\u00e9"
                                                                             R"(","truncated":true})");
}

// One message with four block kinds and no reasoning content. The tool input lists "b" before "a"
// on purpose, so that sorted output cannot come from insertion order.
llm::Message assistant_with_blocks() {
  using B = llm::ContentBlock;
  llm::Message m{"assistant", {}, std::nullopt};
  m.content.push_back(B::Text{"hello"});
  m.content.push_back(B::Image{llm::ImageSource{"base64", "image/png", "QUJD"}});
  m.content.push_back(B::ToolUse{"c1", "read", Value{{"b", 1}, {"a", 2}}});
  m.content.push_back(B::ToolResult{"c1", llm::ToolResultContentField::Text{"out"}, std::nullopt});
  return m;
}

TEST(CaptureMessage, BlockFormsWithSortedMembers) {
  // A limit of 3 cuts "hello" to "hel" and the image data to "QUJ", while "out" fits exactly and
  // stays unmarked.
  const auto config = with_max(3);
  // Taken over the full "hello", although the variable is named after the part that survives the
  // cut.
  const std::string hel = encoding::sha256_hex("hello");
  const std::string abc = encoding::sha256_hex("QUJD");
  const std::string out = encoding::sha256_hex("out");
  EXPECT_EQ(
      json::to_string(capture_message(config, assistant_with_blocks())),
      R"({"content":[)"
      R"({"text":{"byte_len":5,"sha256":")" +
          hel +
          R"(","text":"hel","truncated":true},"type":"text"},)"
          R"({"source":{"data":{"byte_len":4,"sha256":")" +
          abc +
          R"(","text":"QUJ","truncated":true},"media_type":"image/png"},"type":"image"},)"
          R"({"id":"c1","input":{"a":2,"b":1},"name":"read","type":"tool_use"},)"
          R"({"content":{"byte_len":3,"sha256":")" +
          out +
          R"(","text":"out","truncated":false},"is_error":null,"tool_use_id":"c1","type":"tool_result"}],)"
          R"("reasoning_content":null,"role":"assistant"})");
}

TEST(CaptureMessages, SummaryWhenMessagesAreLeftOut) {
  // The role "user" occurs twice, which shows that the summary lists roles per message and does
  // not merge duplicates.
  const std::vector<llm::Message> messages = {llm::Message::user("a"), assistant_with_blocks(),
                                              llm::Message::user("b")};
  EXPECT_EQ(json::to_string(capture_messages(with_max(8, false), messages)),
            R"({"count":3,"included":false,"roles":["user","assistant","user"]})");
  const Value full = capture_messages(with_max(8), messages);
  ASSERT_TRUE(full.is_array());
  EXPECT_EQ(full.size(), 3u);
  // Compares an element with the single-message form, so the list is shown to add nothing of its
  // own around a message.
  EXPECT_EQ(full[1], capture_message(with_max(8), messages[1]));
}

TEST(RecordValues, CallsDefinitionsUsageAndLogprobs) {
  EXPECT_EQ(json::to_string(tool_call_value(llm::ToolCall{"c1", "grep", Value{{"b", 1}, {"a", 2}}})),
            R"({"args":{"a":2,"b":1},"tool":"grep","tool_call_id":"c1"})");
  EXPECT_EQ(json::to_string(tool_definition_value(llm::ToolDefinition{
                "grep", "search", Value{{"type", "object"}, {"properties", Value::object()}}})),
            R"({"description":"search","name":"grep","parameters":{"properties":{},"type":"object"}})");
  // The absent cache-write count must appear as null; leaving the key out would fail the
  // comparison.
  EXPECT_EQ(json::to_string(token_usage_value(llm::TokenUsage{10, 5, 15, 2, std::nullopt})),
            R"({"cache_read_tokens":2,"cache_write_tokens":null,"completion_tokens":5,"prompt_tokens":10,)"
            R"("total_tokens":15})");
  // Covers both null rules at once: the outer entry has bytes but an infinite log probability, and
  // the nested one has a finite value but no bytes.
  const llm::TokenLogProb lp{"Hi",
                             -std::numeric_limits<double>::infinity(),
                             std::vector<std::uint8_t>{72, 105},
                             {llm::TopTokenLogProb{"Ho", -0.5, std::nullopt}}};
  EXPECT_EQ(
      json::to_string(token_logprob_value(lp)),
      R"({"bytes":[72,105],"logprob":null,"token":"Hi","top_logprobs":[{"bytes":null,"logprob":-0.5,"token":"Ho"}]})");
}

}  // namespace
}  // namespace nyx::rl_trajectory
