/*
 * Checks that the cache gives out the same text as writing the messages afresh, and that it calls
 * the writer just for messages it cannot reuse. The tests pass a writer that counts its calls and
 * an emitter that joins the pieces, then compare the joined text with one built directly from the
 * messages. Both checks are needed: a wrong reuse shows in the text, a needless rewrite only in
 * the count. Later tests share mixed_history as input and send as the step that does both checks.
 */
#include "core/llm/openai/message_text_cache.hpp"

#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "base/json/writer.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace nyx::llm::openai {
namespace {

std::vector<Message> history(std::initializer_list<const char*> texts) {
  std::vector<Message> out;
  for (const char* t : texts) out.push_back(Message::user(t));
  return out;
}

// Expects a first block of the text kind: std::get throws on another kind, and front needs at
// least one block. The role and brackets keep neighbouring messages apart in the joined text.
std::string text_of(const Message& m) {
  return "<" + m.role + ":" + std::get<ContentBlock::Text>(m.content.front().value).text + ">";
}

// Each step: the history sent and how many of its messages had to be written.
struct Step {
  std::vector<Message> messages;
  int written;
};

TEST(MessageTextCache, WritesOnlyWhatNoKeptHistoryHasAtItsPlace) {
  // The rows run in order against one cache, so each count depends on the rows before it. The
  // third row matches only "a", which cuts that history to one entry and writes the other three
  // messages. When "s3" arrives, four histories are kept and the one ending in "c" was used
  // longest ago, so it is dropped and the next row writes all three of its messages again.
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

// Covers numbers that compare equal but have different texts: 1 and 1.0 differ in kind, -0.0 and
// 0.0 in sign. Reusing one for the other would send a text that does not match the input.
TEST(MessageTextCache, EqualToolInputsWrittenApartAreWrittenAgain) {
  const auto call = [](json::Value input) {
    return Message{"assistant", {ContentBlock::ToolUse{"c1", "t", std::move(input)}}, std::nullopt};
  };
  // The inner braces around the zeros make one-element arrays, so the sign check is reached
  // through the array comparison. The last two inputs are identical, which makes the fifth the
  // only one that can be reused.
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
    // The first four inputs each start a history, which just fills the four places, so the fifth
    // still finds its match.
    EXPECT_EQ(written, i == 4 ? 0 : 1) << "step " << i;
  }
}

// Takes the kinds of JSON value in turn, each with an equal and an unequal partner. The parser
// reads 1 as unsigned and -1 as signed, so the "u" and "i" rows reach different branches of the
// comparison.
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
  // The id and name are fixed, so the input alone decides whether the message is reused.
  const auto call = [](json::Value input) {
    return Message{"assistant", {ContentBlock::ToolUse{"c1", "t", std::move(input)}}, std::nullopt};
  };
  for (const Case& c : cases) {
    // A new cache for each case leaves one candidate history, so a match cannot come from an
    // earlier row.
    MessageTextCache cache;
    int written = 0;
    std::string joined;
    const auto write = [&](const Message& m, std::string& out) {
      ++written;
      out += json::to_string(std::get<ContentBlock::ToolUse>(m.content.front().value).input);
    };
    cache.texts({call(json::parse(c.kept))}, write, [](std::string_view) {});
    // The first call wrote the kept message; clearing the count leaves only what the second call
    // writes.
    written = 0;
    cache.texts({call(c.next)}, write, [&](std::string_view t) { joined += t; });
    EXPECT_EQ(joined, json::to_string(c.next)) << c.kept << " then " << c.next.dump();
    EXPECT_EQ(written, c.reused ? 0 : 1) << c.kept << " then " << c.next.dump();
  }
}

// Every field of every kind of block, so a field the reuse check skips shows.
std::vector<Message> mixed_history() {
  using B = ContentBlock;
  using R = ToolResultContentField;
  return {
      Message::user("read it"),
      Message{"assistant",
              {B::Thinking{"plan", "sig"}, B::Text{"ok"},
               B::ToolUse{"c1", "read", json::parse(R"({"path":"a","n":[1,2.5,null,true]})")}},
              "why"},
      Message{"user",
              {B::ToolResult{"c1",
                             R::Parts{{ToolResultContent::Text{"x"},
                                       ToolResultContent::Image{{"base64", "image/png", "AA"}}}},
                             false}},
              std::nullopt},
      Message{"user", {B::Image{{"base64", "image/png", "BB"}}, B::RedactedThinking{"zz"}}, std::nullopt},
      Message::tool_result("c1", "done", true),
  };
}

// Serialises the whole message, unlike text_of, which reads only the role and one text block. A
// stale text then differs from the expected one whichever written field was changed.
std::string full_text(const Message& m) {
  std::string out;
  json::Writer w(out);
  m.to_json(w);
  return out;
}

// Sends `messages` and returns how many were written; the texts must be
// those of the messages as they are now.
int send(MessageTextCache& cache, const std::vector<Message>& messages) {
  int written = 0;
  std::string joined;
  cache.texts(
      messages,
      [&](const Message& m, std::string& out) {
        ++written;
        out += full_text(m);
      },
      [&](std::string_view t) { joined += t; });
  std::string expected;
  for (const Message& m : messages) expected += full_text(m);
  EXPECT_EQ(joined, expected);
  return written;
}

TEST(MessageTextCache, AnyFieldChangedInPlaceIsWrittenAgain) {
  using B = ContentBlock;
  struct Case {
    const char* what;
    std::size_t at;
    std::function<void(Message&)> edit;
  };
  // These helpers rely on the layout of mixed_history: the tool call is the third block of message
  // 1, and the result with parts is the first block of message 2. Reordering those blocks makes
  // std::get throw.
  const auto use = [](Message& m) -> B::ToolUse& { return std::get<B::ToolUse>(m.content[2].value); };
  const auto result = [](Message& m) -> B::ToolResult& {
    return std::get<B::ToolResult>(m.content[0].value);
  };
  const auto parts = [&](Message& m) -> std::vector<ToolResultContent>& {
    return std::get<ToolResultContentField::Parts>(result(m).content.value).parts;
  };
  // Each edit touches one message, at index `at`, and many keep the lengths equal so that a size
  // check alone cannot catch them. "result error" turns false into an absent value, which must
  // count as a change too.
  const std::vector<Case> cases = {
      {"role", 0, [](Message& m) { m.role = "system"; }},
      {"text, same length", 0, [](Message& m) { std::get<B::Text>(m.content[0].value).text[0] = 'R'; }},
      {"reasoning", 1, [](Message& m) { m.reasoning_content = "how"; }},
      {"reasoning dropped", 1, [](Message& m) { m.reasoning_content.reset(); }},
      {"thinking signature", 1,
       [](Message& m) { std::get<B::Thinking>(m.content[0].value).signature = "sig2"; }},
      {"block kind", 1, [](Message& m) { m.content[1] = B::RedactedThinking{"ok"}; }},
      {"block added", 1, [](Message& m) { m.content.push_back(B::Text{""}); }},
      {"call id", 1, [&](Message& m) { use(m).id = "c2"; }},
      {"call name", 1, [&](Message& m) { use(m).name = "reae"; }},
      {"input key", 1,
       [&](Message& m) { use(m).input = json::parse(R"({"path":"a","m":[1,2.5,null,true]})"); }},
      {"input string", 1, [&](Message& m) { use(m).input["path"] = "b"; }},
      {"input kind", 1, [&](Message& m) { use(m).input["n"][0] = 1.0; }},
      {"input null", 1, [&](Message& m) { use(m).input["n"][2] = false; }},
      {"input longer", 1, [&](Message& m) { use(m).input["n"].push_back(0); }},
      {"result id", 2, [&](Message& m) { result(m).tool_use_id = "c9"; }},
      {"result error", 2, [&](Message& m) { result(m).is_error.reset(); }},
      {"result part text", 2,
       [&](Message& m) { std::get<ToolResultContent::Text>(parts(m)[0].value).text = "y"; }},
      {"result image", 2,
       [&](Message& m) {
         std::get<ToolResultContent::Image>(parts(m)[1].value).source.media_type = "image/gif";
       }},
      {"result plain", 2, [&](Message& m) { result(m).content = ToolResultContentField::Text{"x"}; }},
      {"image data", 3, [](Message& m) { std::get<B::Image>(m.content[0].value).source.data = "BC"; }},
      {"redacted", 3, [](Message& m) { std::get<B::RedactedThinking>(m.content[1].value).data = "zy"; }},
      {"content emptied", 4, [](Message& m) { m.content.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageTextCache cache;
    std::vector<Message> messages = mixed_history();
    ASSERT_EQ(send(cache, messages), 5);
    c.edit(messages[c.at]);
    // Reuse stops at the first difference, so the edited message and those after it are written.
    // An edit at index 1 of 5 gives 4, and one at index 3 gives 2.
    EXPECT_EQ(send(cache, messages), static_cast<int>(messages.size() - c.at));
  }
}

TEST(MessageTextCache, ATextChangedAtAnyByteIsWrittenAgain) {
  // The lengths lie on both sides of the limits where the string comparison changes method: 4 to 7
  // bytes use two 4-byte words, 8 to 16 two 8-byte words, and the rest memcmp. At length 9 the
  // words start at bytes 0 and 1, so together they must cover byte 8 as well.
  for (const std::size_t length : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 33}) {
    for (std::size_t at = 0; at < length; ++at) {
      SCOPED_TRACE(::testing::Message() << "length " << length << ", byte " << at);
      MessageTextCache cache;
      std::vector<Message> messages = {Message::user(std::string(length, 'a'))};
      ASSERT_EQ(send(cache, messages), 1);
      std::get<ContentBlock::Text>(messages[0].content[0].value).text[at] = 'b';
      EXPECT_EQ(send(cache, messages), 1);
      // The changed text was kept by the send before, so sending it once more writes nothing.
      EXPECT_EQ(send(cache, messages), 0);
    }
  }
}

TEST(MessageTextCache, HistoriesReusedAsFarAsTheyMatch) {
  struct Case {
    const char* what;
    std::function<std::vector<Message>(std::vector<Message>)> next;
    int written;
  };
  // Matching is by position from the front, so a message that moved counts as new. Removing the
  // first one shifts the other four and all are written; inserting at index 2 keeps two and writes
  // the remaining four of six.
  const std::vector<Case> cases = {
      {"a copy", [](std::vector<Message> h) { return h; }, 0},
      {"two swapped",
       [](std::vector<Message> h) {
         std::swap(h[1], h[3]);
         return h;
       },
       4},
      {"truncated then grown",
       [](std::vector<Message> h) {
         h.resize(2);
         h.push_back(Message::user("new"));
         return h;
       },
       1},
      {"first removed",
       [](std::vector<Message> h) {
         h.erase(h.begin());
         return h;
       },
       4},
      {"one inserted",
       [](std::vector<Message> h) {
         h.insert(h.begin() + 2, Message::user("between"));
         return h;
       },
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageTextCache cache;
    const std::vector<Message> first = mixed_history();
    ASSERT_EQ(send(cache, first), 5);
    EXPECT_EQ(send(cache, c.next(first)), c.written);
  }
}

TEST(MessageTextCache, SessionsSharingACacheKeepTheirOwnTexts) {
  MessageTextCache cache;
  std::vector<Message> a = mixed_history();
  std::vector<Message> b = mixed_history();
  // A difference in the first message leaves no common prefix, so b gets its own history. Had they
  // differed only later, b would have taken over a's history and cut it at that point.
  b[0] = Message::user("other prompt");
  EXPECT_EQ(send(cache, a), 5);
  EXPECT_EQ(send(cache, b), 5);
  // Each grows on its own; an edit in one does not leak into the other.
  a.push_back(Message::user("a2"));
  b.push_back(Message::user("b2"));
  EXPECT_EQ(send(cache, a), 1);
  EXPECT_EQ(send(cache, b), 1);
  std::get<ContentBlock::Text>(a[0].content[0].value).text = "changed";
  // The new first message matches neither kept history, so all six messages are written into a
  // third one. That is still within the limit of four, and b is then found whole.
  EXPECT_EQ(send(cache, a), 6);
  EXPECT_EQ(send(cache, b), 0);
}

}  // namespace
}  // namespace nyx::llm::openai
