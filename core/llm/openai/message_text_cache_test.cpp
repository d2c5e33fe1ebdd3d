#include "core/llm/openai/message_text_cache.hpp"

#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "base/json/writer.hpp"

#include <string>
#include <vector>

namespace nyx::llm::openai {
namespace {

std::vector<Message> history(std::initializer_list<const char*> texts) {
  std::vector<Message> out;
  for (const char* t : texts) out.push_back(Message::user(t));
  return out;
}

std::string text_of(const Message& m) {
  return "<" + m.role + ":" + std::get<ContentBlock::Text>(m.content.front().value).text + ">";
}

// Each step: the history sent and how many of its messages had to be written.
struct Step {
  std::vector<Message> messages;
  int written;
};

TEST(MessageTextCache, WritesOnlyWhatNoKeptHistoryHasAtItsPlace) {
  const std::vector<Step> steps = {
      {history({"a", "b"}), 2},
      {history({"a", "b", "c", "d"}), 2},  // the conversation grew
      {history({"a", "X", "c", "d"}), 3},  // an earlier message changed: from there on
      {history({"a"}), 0},                 // shorter, after compaction
      {history({"p", "q"}), 2},            // another session on the same client
      {history({"a", "X", "c"}), 2},       // the first session kept only "a"
      {history({"p", "q", "r"}), 1},       // the second one was kept too
      {history({"s1"}), 1},
      {history({"s2"}), 1},
      {history({"s3"}), 1},  // a fifth history drops the least recent one
      {history({"a", "X", "c"}), 3},
      {{}, 0},
  };
  MessageTextCache cache;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    int written = 0;
    std::string joined;
    cache.texts(
        steps[i].messages,
        [&](const Message& m, std::string& out) {
          ++written;
          out += text_of(m);
        },
        [&](std::string_view t) { joined += t; });
    std::string expected;
    for (const Message& m : steps[i].messages) expected += text_of(m);
    EXPECT_EQ(joined, expected) << "step " << i;
    EXPECT_EQ(written, steps[i].written) << "step " << i;
  }
}

TEST(MessageTextCache, EqualToolInputsWrittenApartAreWrittenAgain) {
  const auto call = [](json::Value input) {
    return Message{"assistant", {ContentBlock::ToolUse{"c1", "t", std::move(input)}}, std::nullopt};
  };
  const std::vector<Message> inputs = {call({{"n", 1}}), call({{"n", 1.0}}), call({{"n", {-0.0}}}),
                                       call({{"n", {0.0}}}), call({{"n", {0.0}}})};
  MessageTextCache cache;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    int written = 0;
    std::string joined;
    cache.texts(
        {inputs[i]},
        [&](const Message& m, std::string& out) {
          ++written;
          out += json::to_string(std::get<ContentBlock::ToolUse>(m.content.front().value).input);
        },
        [&](std::string_view t) { joined += t; });
    EXPECT_EQ(joined, json::to_string(std::get<ContentBlock::ToolUse>(inputs[i].content.front().value).input))
        << "step " << i;
    EXPECT_EQ(written, i == 4 ? 0 : 1) << "step " << i;
  }
}

TEST(MessageTextCache, ToolInputsAreReusedOnlyWhenEveryValueMatches) {
  struct Case {
    const char* kept;
    json::Value next;
    bool reused;
  };
  const std::vector<Case> cases = {
      {R"({"s":"x"})", json::parse(R"({"s":"x"})"), true},
      {R"({"s":"x"})", json::parse(R"({"s":"y"})"), false},
      {R"({"b":true})", json::parse(R"({"b":true})"), true},
      {R"({"b":true})", json::parse(R"({"b":false})"), false},
      {R"({"z":null})", json::parse(R"({"z":null})"), true},
      {R"({"z":null})", json::parse(R"({"z":false})"), false},
      {R"({"u":1})", json::parse(R"({"u":1})"), true},
      {R"({"u":1})", json::parse(R"({"u":2})"), false},
      {R"({"i":-1})", json::parse(R"({"i":-1})"), true},
      {R"({"i":-1})", json::parse(R"({"i":-2})"), false},
      {R"({"f":0.5})", json::parse(R"({"f":0.5})"), true},
      {R"({"f":0.5})", json::parse(R"({"f":0.25})"), false},
      {R"({"a":[1,"x",{"k":[]}]})", json::parse(R"({"a":[1,"x",{"k":[]}]})"), true},
      {R"({"a":[1,"x",{"k":[]}]})", json::parse(R"({"a":[1,"x",{"k":[0]}]})"), false},
  };
  const auto call = [](json::Value input) {
    return Message{"assistant", {ContentBlock::ToolUse{"c1", "t", std::move(input)}}, std::nullopt};
  };
  for (const Case& c : cases) {
    MessageTextCache cache;
    int written = 0;
    std::string joined;
    const auto write = [&](const Message& m, std::string& out) {
      ++written;
      out += json::to_string(std::get<ContentBlock::ToolUse>(m.content.front().value).input);
    };
    cache.texts({call(json::parse(c.kept))}, write, [](std::string_view) {});
    written = 0;
    cache.texts({call(c.next)}, write, [&](std::string_view t) { joined += t; });
    EXPECT_EQ(joined, json::to_string(c.next)) << c.kept << " then " << c.next.dump();
    EXPECT_EQ(written, c.reused ? 0 : 1) << c.kept << " then " << c.next.dump();
  }
}

}  // namespace
}  // namespace nyx::llm::openai
