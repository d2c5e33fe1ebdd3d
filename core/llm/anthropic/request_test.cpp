/*
 * Checks the JSON body, URL and headers of an Anthropic Messages request by comparing them with
 * fixed strings. The tests start from one small settings object, pass it to build_request with the
 * messages, system prompt and tools under test, and mostly compare the serialized result as text,
 * so key order and number formatting count as well as values. One test then changes a built body
 * with apply_directive and checks what differs. Nothing is sent over the network.
 */
#include "core/llm/anthropic/request.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/json/parser.hpp"
#include "base/json/writer.hpp"

namespace nyx::llm::anthropic {
namespace {

// max_tokens, temperature and thinking_budget are left at their defaults here. The 8192 in the
// first test's expected body is therefore the default limit, and a test that needs another value
// changes its own copy.
RequestSettings settings() {
  RequestSettings s;
  s.api_key = "k";
  s.model = "claude-test";
  s.base_url = "http://127.0.0.1:1";
  return s;
}

ToolDefinition tool(std::string name) {
  // The description must be built before the return statement moves from name; built afterwards it
  // would read a moved-from string.
  std::string description = "does " + name;
  return ToolDefinition{std::move(name), std::move(description), json::parse(R"({"type":"object"})")};
}

std::string text(const json::Value& v) { return json::to_string(v); }

TEST(AnthropicRequest, BareConversationHasOnlyModelLimitAndMessages) {
  auto body = build_request(settings(), {Message::user("hi")}, std::nullopt, {});
  EXPECT_EQ(text(body),
            R"({"max_tokens":8192,"messages":[{"content":[{"text":"hi","type":"text"}],"role":"user"}],)"
            R"("model":"claude-test"})");
}

// An engaged but empty optional differs from std::nullopt: the empty string still gives a "system"
// array with one block, whereas the test above shows that nullopt leaves the key out altogether.
TEST(AnthropicRequest, EmptySystemPromptStillGivesAMarkedBlock) {
  auto body = build_request(settings(), {}, std::string(), {});
  EXPECT_EQ(text(body["system"]), R"([{"cache_control":{"type":"ephemeral"},"text":"","type":"text"}])");
}

// With tools a, b and c the mark sits on c alone. The first two are compared as whole strings, so
// a stray cache_control on either of them would fail here.
TEST(AnthropicRequest, OnlyTheLastToolCarriesTheCacheMark) {
  auto body = build_request(settings(), {}, std::nullopt, {tool("a"), tool("b"), tool("c")});
  ASSERT_EQ(body["tools"].size(), 3u);
  EXPECT_EQ(text(body["tools"][0]),
            R"({"description":"does a","input_schema":{"type":"object"},"name":"a"})");
  EXPECT_EQ(text(body["tools"][1]),
            R"({"description":"does b","input_schema":{"type":"object"},"name":"b"})");
  EXPECT_EQ(
      text(body["tools"][2]),
      R"({"cache_control":{"type":"ephemeral"},"description":"does c","input_schema":{"type":"object"},)"
      R"("name":"c"})");
  EXPECT_FALSE(body.contains("tool_choice"));
}

TEST(AnthropicRequest, SamplingAndThinking) {
  struct Case {
    const char* name;
    std::optional<float> temperature;
    std::optional<std::uint64_t> budget;
    const char* expected_tail;  // the body from "messages" on, after model
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, R"("model":"claude-test"})"},
      {"temperature widened", 0.7f, std::nullopt,
       R"("model":"claude-test","temperature":0.699999988079071})"},
      {"non-finite temperature", nan, std::nullopt, R"("model":"claude-test","temperature":null})"},
      {"thinking forces 1.0", 0.2f, 2048,
       R"("model":"claude-test","temperature":1.0,"thinking":{"budget_tokens":2048,"type":"enabled"}})"},
      {"thinking without temperature", std::nullopt, 1024,
       R"("model":"claude-test","temperature":1.0,"thinking":{"budget_tokens":1024,"type":"enabled"}})"},
  };
  for (const auto& c : cases) {
    auto s = settings();
    s.temperature = c.temperature;
    s.thinking_budget = c.budget;
    s.max_tokens = 100;
    auto body = build_request(s, {}, std::nullopt, {});
    EXPECT_EQ(text(body), std::string(R"({"max_tokens":100,"messages":[],)") + c.expected_tail) << c.name;
  }
}

// The assistant message keeps its text, tool call and reasoning_content in the body, and the tool
// result travels as a user message whose tool_use_id repeats the call's "t1".
TEST(AnthropicRequest, MessagesGoOutInTheirStoredForm) {
  Message answer{
      "assistant",
      {ContentBlock::Text{"calling"}, ContentBlock::ToolUse{"t1", "read", json::parse(R"({"p":1})")}},
      "because"};
  auto result = Message::tool_result("t1", "done", false);
  auto body = build_request(settings(), {answer, result}, std::nullopt, {});
  EXPECT_EQ(text(body["messages"]),
            R"([{"content":[{"text":"calling","type":"text"},{"id":"t1","input":{"p":1},"name":"read",)"
            R"("type":"tool_use"}],"reasoning_content":"because","role":"assistant"},)"
            R"({"content":[{"content":"done","is_error":false,"tool_use_id":"t1","type":"tool_result"}],)"
            R"("role":"user"}])");
}

TEST(AnthropicRequest, DirectiveForcesOnlyANamedTool) {
  auto built = build_request(settings(), {}, "sys", {tool("answer")});

  auto forced = built;
  apply_directive(forced, structured::StructuredDirective{"answer", std::nullopt});
  EXPECT_EQ(text(forced["tool_choice"]), R"({"name":"answer","type":"tool"})");
  // Erasing the one added key and comparing with the untouched copy proves that the directive
  // changed nothing else in the body.
  forced.erase("tool_choice");
  EXPECT_EQ(forced, built);

  auto format_only = built;
  apply_directive(format_only,
                  structured::StructuredDirective{std::nullopt, structured::ResponseFormat::JsonObject{}});
  EXPECT_EQ(format_only, built);
}

TEST(AnthropicRequest, UrlAndHeaders) {
  auto s = settings();
  s.api_key = "sk-ant";
  EXPECT_EQ(s.messages_url(), "http://127.0.0.1:1/v1/messages");
  using H = std::pair<std::string, std::string>;
  // The headers are compared as a vector of pairs, so their order is part of what is checked.
  EXPECT_EQ(s.headers(), (std::vector<H>{{"x-api-key", "sk-ant"},
                                         {"anthropic-version", "2023-06-01"},
                                         {"anthropic-beta", "prompt-caching-2024-07-31"}}));
}

}  // namespace
}  // namespace nyx::llm::anthropic
