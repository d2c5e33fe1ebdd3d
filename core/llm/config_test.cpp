/*
 * Pins down how an LlmConfig starts out, how its with_ methods chain, and what its debug text may
 * reveal. Each test builds its own config and shares nothing with the others.
 */
#include "core/llm/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nyx::llm {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(LlmConfig, NewHasOnlyTheGivenTexts) {
  LlmConfig c("anthropic", "claude-x", "sk-secret");
  EXPECT_EQ(c.provider, "anthropic");
  EXPECT_EQ(c.model, "claude-x");
  EXPECT_EQ(c.api_key, "sk-secret");
  // An optional tests true when it holds a value, whatever the value is, so even logprobs set to
  // false would fail here.
  EXPECT_FALSE(c.base_url || c.session_id_header || c.session_id || c.api_timeout_ms || c.temperature ||
               c.max_tokens || c.thinking_budget || c.logprobs || c.top_logprobs || c.structured_support);
  EXPECT_TRUE(c.headers.empty());
  EXPECT_FALSE(c.disable_temperature);
}

TEST(LlmConfig, BuildersReplaceEarlierValues) {
  // The with_ methods can only be called on an rvalue and return the config by move, so the chain
  // starts from a temporary; a named config would need std::move.
  auto c = LlmConfig("openai", "m", "k")
               .with_base_url("http://a")
               .with_base_url("http://b")
               .with_session_id("s1")
               .with_session_id_header("x-session")
               .with_session_id("s2");
  EXPECT_EQ(c.base_url, "http://b");
  EXPECT_EQ(c.session_id, "s2");
  EXPECT_EQ(c.session_id_header, "x-session");
}

TEST(LlmConfig, DebugFormNeverShowsTheKeyOrHeaderValues) {
  LlmConfig c("openai", "gpt-x", "sk-very-secret");
  c.headers["Authorization"] = "Bearer other-secret";
  c.temperature = 0.5f;
  c.structured_support = StructuredSupport::Tools;
  std::string text = c.debug_string();
  // The two absence checks would also pass on an empty string; the checks after them prove that
  // the fields are still printed.
  EXPECT_THAT(text, Not(HasSubstr("sk-very-secret")));
  EXPECT_THAT(text, Not(HasSubstr("other-secret")));
  EXPECT_THAT(text, HasSubstr("api_key: <redacted>"));
  EXPECT_THAT(text, HasSubstr("\"Authorization\": <redacted>"));
  EXPECT_THAT(text, HasSubstr("model: \"gpt-x\""));
  EXPECT_THAT(text, HasSubstr("temperature: Some(0.5)"));
}

}  // namespace
}  // namespace nyx::llm
