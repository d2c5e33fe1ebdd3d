/*
 * Runs the tool selector on small made-up tool lists and checks which names survive and in what
 * order. `definitions` turns names into bare definitions, the selector filters them, and `names`
 * turns the result back into a list that can be compared whole. Prompts go through a table of
 * cases; message histories and the membership helpers have tests of their own. The cases share no
 * changing state, so they can be reordered or extended freely.
 */
#include "core/tools/selector.hpp"

#include <gtest/gtest.h>

namespace nyx::tools {
namespace {

// Description and schema stay empty, so in these tests a tool can be told apart by its name alone.
std::vector<llm::ToolDefinition> definitions(const std::vector<std::string>& names) {
  std::vector<llm::ToolDefinition> out;
  for (const auto& name : names) out.push_back({name, "", json::Value::object()});
  return out;
}

// Comparing the full name list checks order and duplicates as well as membership.
std::vector<std::string> names(const std::vector<llm::ToolDefinition>& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs) out.push_back(d.name);
  return out;
}

const std::vector<std::string> kTopicTools = {"read",      "git",        "batch", "program",
                                              "web_fetch", "web_search", "todo"};

TEST(ToolSelector, PromptTable) {
  struct Case {
    std::string prompt;
    std::vector<std::string> tools;
    // The exact result in the order of `tools`; an empty list means that even "read" was withheld.
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      // Greetings and thanks offer nothing at all.
      {"Hello!!", kTopicTools, {}},
      {"  thanks \xF0\x9F\x91\x8B ", kTopicTools, {}},
      {"你好！", kTopicTools, {}},
      {"谢谢。", kTopicTools, {}},
      {"Hi there!!", kTopicTools, {}},
      {"HOW'S   it\u3000going?", kTopicTools, {}},
      // Punctuation inside the text keeps it a request.
      {"hi, there", kTopicTools, {"read", "todo"}},
      {"hello world", kTopicTools, {"read", "todo"}},
      {"", kTopicTools, {"read", "todo"}},
      // Topic words, matched as substrings of the lowercased prompt.
      {"please log in", kTopicTools, {"read", "git", "todo"}},
      {"show the page", kTopicTools, {"read", "web_fetch", "todo"}},
      {"Search the docs", kTopicTools, {"read", "web_fetch", "web_search", "todo"}},
      {"run these in PARALLEL with a repo map", kTopicTools, {"read", "batch", "program", "todo"}},
      {"帮我查一下最新新闻并提交分支", kTopicTools, {"read", "git", "web_fetch", "web_search", "todo"}},
      {"打开这个链接", kTopicTools, {"read", "web_fetch", "todo"}},
      {"用并行的方式运行程序", kTopicTools, {"read", "batch", "program", "todo"}},
      // Always-offered names are exact: "Read" is kept only as any other name.
      {"hello world",
       {"Read", "Skill", "skill", "search_skills"},
       {"Read", "Skill", "skill", "search_skills"}},
      // MCP tools: by full name, by server token, by tool token, or by the MCP words.
      {"show the open tickets", {"mcp__tickets__list_issues"}, {"mcp__tickets__list_issues"}},
      {"use the browser", {"mcp__browser__navigate"}, {}},
      {"navigate to the docs", {"mcp__browser__navigate"}, {"mcp__browser__navigate"}},
      {"get it", {"mcp__tool__get"}, {}},
      {"call MCP__DB__QUERY now", {"mcp__db__query"}, {"mcp__db__query"}},
      {"ask an external tool", {"mcp__x__y", "mcp__tool__get"}, {"mcp__x__y", "mcp__tool__get"}},
      {"check the wiki", {"mcp__wi__ki"}, {}},  // tokens under 3 bytes never match
      {"", {"mcp__tickets__list_issues", "bash"}, {"bash"}},
      {"查询数据库", {"mcp__数据库__query"}, {"mcp__数据库__query"}},
  };
  // The prompt is printed on a mismatch to identify the row, and the remaining rows still run.
  for (const auto& c : cases) {
    const auto defs = definitions(c.tools);
    EXPECT_EQ(names(select_tools_for_prompt(defs, c.prompt)), c.kept) << c.prompt;
  }
  // A topic word adds nothing by itself: the selector filters the given definitions and cannot
  // invent one.
  EXPECT_TRUE(select_tools_for_prompt({}, "git").empty());
}

TEST(ToolSelector, OnlyTheLastSixMessagesCount) {
  std::vector<llm::Message> messages;
  messages.push_back(llm::Message::user("show the git log"));
  messages.push_back(llm::Message::user("search the web"));
  for (int i = 0; i < 4; ++i) messages.push_back(llm::Message::user("and then"));
  // This is ordinary text with only its role changed, so the role alone must keep "parallel" from
  // offering batch.
  llm::Message tool_message = llm::Message::user("do it in parallel");
  tool_message.role = "tool";
  messages.push_back(tool_message);
  messages.push_back(llm::Message::tool_result("call-1", "fetch the url", false));

  // Of eight messages the last six are four times "and then", the tool-role one and the tool
  // result. The git and web prompts are too old, and "fetch the url" is not a text block.
  const auto defs = definitions(kTopicTools);
  EXPECT_EQ(names(select_tools_for_messages(defs, messages)), (std::vector<std::string>{"read", "todo"}));
  // Dropping the git message and one "and then" leaves exactly six, with "search the web" as the
  // oldest of them.
  messages.erase(messages.begin());
  messages.erase(messages.begin() + 1);  // "search the web" is now within the last six
  EXPECT_EQ(names(select_tools_for_messages(defs, messages)),
            (std::vector<std::string>{"read", "web_fetch", "web_search", "todo"}));
  // No messages behave like an empty prompt, not like a greeting.
  EXPECT_EQ(names(select_tools_for_messages(defs, {})), (std::vector<std::string>{"read", "todo"}));
}

TEST(ToolSelector, MembershipTests) {
  for (char32_t c :
       {U' ', U'\u3000', U'!', U'~', U'\u3002', U'\uFF01', U'\uFF5E', U'\u2026', U'\U0001F44B'}) {
    // The cast prints the code point as a number, since C++20 streams do not accept a `char32_t`.
    EXPECT_TRUE(is_conversational_boundary(c)) << static_cast<std::uint32_t>(c);
  }
  // Near misses: punctuation outside ASCII, another emoji, and the first character of "你好", which
  // must stay part of the greeting.
  for (char32_t c : {U'a', U'0', U'\u00BF', U'\U0001F600', U'\u4F60'}) {
    EXPECT_FALSE(is_conversational_boundary(c)) << static_cast<std::uint32_t>(c);
  }
  // The action set contains the namespace set but not the reverse, so "list" is generic as an
  // action only.
  EXPECT_TRUE(is_generic_mcp_action_token("browser"));
  EXPECT_TRUE(is_generic_mcp_action_token("list"));
  EXPECT_FALSE(is_generic_mcp_namespace_token("list"));
  // With no words there is nothing to find, whereas an empty word is found in any text.
  const std::vector<std::string_view> none;
  const std::vector<std::string_view> empty_word = {""};
  EXPECT_FALSE(contains_any("abc", none));
  EXPECT_TRUE(contains_any("abc", empty_word));
}

}  // namespace
}  // namespace nyx::tools
