/*
 * Checks how OpenAiClient turns a message history, system prompt, tools and directive into a chat
 * request, along with its headers, URL, debug form and tool argument parsing. Nothing here is
 * sent. Most cases go through build_chat_request, which parses the written text back into a value,
 * so they compare meaning and ignore key order. The later cases compare the raw output of
 * chat_request_text, where order, escaping and number forms count. The last two reuse one client
 * over many requests and compare it with a new client each time, to show that kept texts never
 * change a body.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/parser.hpp"
#include "base/json/writer.hpp"
#include "core/llm/openai/client.hpp"

namespace nyx::llm::openai {
namespace {

using json::Value;

// Builds the body through the non-streaming path, so "stream" and "stream_options" are absent from
// what it returns. The text is parsed on the way, which means that badly formed output fails here
// before any comparison is made.
Value body_of(const OpenAiClient& client, const std::vector<Message>& messages,
              const std::optional<std::string>& system = std::nullopt,
              const std::vector<ToolDefinition>& tools = {},
              const structured::StructuredDirective* directive = nullptr) {
  return client.build_chat_request(messages, system, tools, directive);
}

// The provider message built for one Message.
Value provider_message(const Message& m) {
  // With no system prompt the message lands at index 0; a prompt would take that place and push it
  // to index 1.
  OpenAiClient client("k", "m");
  return body_of(client, {m})["messages"][0];
}

// The data is pasted as it stands after "data:image/png;base64,", so short strings such as "X" do
// as well as a real image.
ImageSource png(std::string data) { return ImageSource{"base64", "image/png", std::move(data)}; }

TEST(ChatRequestTest, MinimalBodyWithSortedKeys) {
  OpenAiClient client("key", "m");
  // An exact text also shows that no optional key slips in: with no settings, tools or directive,
  // the body holds "messages" and "model" alone.
  EXPECT_EQ(json::to_string(body_of(client, {Message::user("hi")})),
            R"({"messages":[{"content":"hi","role":"user"}],"model":"m"})");
  // A given system prompt comes first, also when empty.
  EXPECT_EQ(body_of(client, {}, std::string())["messages"],
            json::parse(R"([{"role":"system","content":""}])"));
}

// Covers the optional sampling keys: each is left out until set, and "top_logprobs" also depends
// on another setting.
TEST(ChatRequestTest, SamplingAndLogprobKeys) {
  OpenAiClient client("key", "m");
  client.set_temperature(0.7f);
  client.set_max_tokens(256);
  client.set_top_logprobs(5);
  Value body = body_of(client, {});
  // 0.7f has no exact binary form. Widened to double it is about 0.699999988079071, and that is
  // what gets written, not 0.7.
  EXPECT_EQ(json::to_string(body["temperature"]), "0.699999988079071");
  EXPECT_EQ(body["max_tokens"], 256u);
  EXPECT_FALSE(body.contains("logprobs"));  // top_logprobs goes only with logprobs
  EXPECT_FALSE(body.contains("top_logprobs"));
  client.set_logprobs(true);
  body = body_of(client, {});
  EXPECT_EQ(body["logprobs"], true);
  EXPECT_EQ(body["top_logprobs"], 5u);
  // Clearing the count while logprobs stays on shows the other half of the condition: both must be
  // set for the key to go out.
  client.set_top_logprobs(std::nullopt);
  EXPECT_FALSE(body_of(client, {}).contains("top_logprobs"));
  // JSON has no form for NaN, so the key stays in the body with null as its value.
  client.set_temperature(std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(body_of(client, {})["temperature"].is_null());
}

TEST(ChatRequestTest, ToolsAndDirectives) {
  OpenAiClient client("key", "m");
  const std::vector<ToolDefinition> tools = {
      {"read", "Read a file", json::parse(R"({"type":"object","properties":{"path":{"type":"string"}}})")}};
  // The first member is the tool choice and the second the response format. Each is written on its
  // own, so a directive may carry either one or both.
  structured::StructuredDirective choose{"read", std::nullopt};
  Value body = body_of(client, {}, std::nullopt, tools, &choose);
  EXPECT_EQ(body["tools"],
            json::parse(R"([{"type":"function","function":{"name":"read","description":"Read a file",
      "parameters":{"type":"object","properties":{"path":{"type":"string"}}}}}])"));
  EXPECT_EQ(body["tool_choice"], json::parse(R"({"type":"function","function":{"name":"read"}})"));
  EXPECT_FALSE(body.contains("response_format"));

  // No tools: no "tools" key, even with a tool choice.
  EXPECT_FALSE(body_of(client, {}, std::nullopt, {}, &choose).contains("tools"));

  // A named schema is sent with "strict" set to true; the directive given here has no field for
  // it.
  structured::StructuredDirective schema{
      std::nullopt, structured::ResponseFormat::NamedSchema{"plan", json::parse(R"({"type":"object"})")}};
  EXPECT_EQ(
      body_of(client, {}, std::nullopt, {}, &schema)["response_format"],
      json::parse(
          R"({"type":"json_schema","json_schema":{"name":"plan","schema":{"type":"object"},"strict":true}})"));
  // JsonObject carries no schema, so it takes the writer's other branch and yields the type alone.
  structured::StructuredDirective object{std::nullopt, structured::ResponseFormat::JsonObject{}};
  EXPECT_EQ(body_of(client, {}, std::nullopt, {}, &object)["response_format"],
            json::parse(R"({"type":"json_object"})"));
}

// A table of single messages and the provider form of each. The expected texts are parsed before
// comparison, so their key order and line breaks have no effect.
TEST(ChatRequestTest, MessageForms) {
  struct Case {
    const char* name;
    Message message;
    const char* expected;
  };
  Message text_and_image{
      "user", {ContentBlock::Text{"look"}, ContentBlock::Image{png("QUJD")}}, std::nullopt};
  Message only_image{"user", {ContentBlock::Image{png("QUJD")}}, std::nullopt};
  // A user message has no "tool_calls" key, so a lone call leaves only an empty string as content.
  // The same block under the assistant role would be sent as a call.
  Message tool_use_only{
      "user", {ContentBlock::ToolUse{"c1", "read", json::parse(R"({"b":1,"a":2})")}}, std::nullopt};
  // The switch to the "tool" role needs the result to be the only block. Here there are two, so
  // the message keeps its own role and the result becomes an empty object in the array.
  Message mixed_with_result{
      "user",
      {ContentBlock::Text{"x"}, ContentBlock::ToolResult{"c1", ToolResultContentField::Text{"r"}, false}},
      std::nullopt};
  // Only text survives in a tool message: the two texts are joined by a newline, the image between
  // them is dropped, and the error flag of true leaves no trace in the output.
  Message parts_result{
      "user",
      {ContentBlock::ToolResult{
          "c1",
          ToolResultContentField::Parts{{ToolResultContent::Text{"a"}, ToolResultContent::Image{png("X")},
                                         ToolResultContent::Text{"b"}}},
          true}},
      std::nullopt};
  // The input is written with a space after the colon, yet is expected back as {"path":"a"},
  // because arguments are written anew from the parsed value. A call also makes "content" one
  // string instead of an array.
  Message assistant_call{
      "assistant",
      {ContentBlock::Text{"Reading."}, ContentBlock::ToolUse{"c1", "read", json::parse(R"({"path": "a"})")}},
      std::nullopt};
  // Reasoning text is passed through when present. Other assistant messages still carry the key,
  // with an empty string.
  Message assistant_text{"assistant", {ContentBlock::Text{"Done."}}, std::string("thought")};
  // The check for a lone tool result runs before the role is looked at, so this goes out as a
  // "tool" message without "reasoning_content".
  Message assistant_result{"assistant",
                           {ContentBlock::ToolResult{"c9", ToolResultContentField::Text{"t"}, std::nullopt}},
                           std::nullopt};
  const std::vector<Case> cases = {
      {"text and image", text_and_image,
       R"({"role":"user","content":[{"type":"text","text":"look"},
           {"type":"image_url","image_url":{"url":"data:image/png;base64,QUJD"}}]})"},
      // The image alone still goes out.
      {"only an image", only_image,
       R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,QUJD"}}]})"},
      {"tool use alone", tool_use_only, R"({"role":"user","content":""})"},
      {"tool result among others", mixed_with_result,
       R"({"role":"user","content":[{"type":"text","text":"x"},{}]})"},
      {"tool result", Message::tool_result("c1", "ok", false),
       R"({"role":"tool","tool_call_id":"c1","content":"ok"})"},
      {"tool result parts", parts_result, R"({"role":"tool","tool_call_id":"c1","content":"a\nb"})"},
      {"assistant with a call", assistant_call,
       R"({"role":"assistant","content":"Reading.","reasoning_content":"",
           "tool_calls":[{"id":"c1","type":"function","function":{"name":"read","arguments":"{\"path\":\"a\"}"}}]})"},
      {"assistant text", assistant_text,
       R"({"role":"assistant","content":"Done.","reasoning_content":"thought"})"},
      {"assistant tool result", assistant_result, R"({"role":"tool","tool_call_id":"c9","content":"t"})"},
      {"empty user message", Message{"user", {}, std::nullopt}, R"({"role":"user","content":[]})"},
  };
  // The case name is printed on failure, since the values alone would not tell which row broke.
  for (const auto& c : cases) EXPECT_EQ(provider_message(c.message), json::parse(c.expected)) << c.name;
  // Arguments are compact JSON with sorted keys.
  Message mixed_call{
      "user",
      {ContentBlock::Text{"t"}, ContentBlock::ToolUse{"c1", "read", json::parse(R"({"b":1,"a":2})")}},
      std::nullopt};
  // Next to a text, a call in a user message becomes a part of the content array, in the same
  // shape that an assistant's "tool_calls" entry has. The input had "b" before "a"; the arguments
  // string has them sorted.
  EXPECT_EQ(
      provider_message(mixed_call)["content"][1],
      json::parse(
          R"({"type":"function","id":"c1","function":{"name":"read","arguments":"{\"a\":2,\"b\":1}"}})"));
}

// Covers the parts of a request outside the body: how custom headers combine with the key's own,
// and how the base URL is completed.
TEST(ChatRequestTest, HeadersAndUrl) {
  OpenAiClient client("sk-secret", "m");
  EXPECT_EQ(client.request_headers(), (http::HeaderList{{"Authorization", "Bearer sk-secret"}}));
  client.set_headers({{"x-session", "s1"}});
  EXPECT_EQ(client.request_headers(),
            (http::HeaderList{{"Authorization", "Bearer sk-secret"}, {"x-session", "s1"}}));
  // Header names match without regard to case, so a custom one replaces the default Authorization
  // in place of adding a second. The caller's spelling is kept.
  client.set_headers({{"AUTHORIZATION", "Token other"}, {"x-session", "s1"}});
  EXPECT_EQ(client.request_headers(),
            (http::HeaderList{{"AUTHORIZATION", "Token other"}, {"x-session", "s1"}}));

  EXPECT_EQ(client.request_url(), "https://api.openai.com/v1/chat/completions");
  // A base that already ends in /v1 gets only the endpoint path, and its trailing slash is not
  // doubled. The next base has no version segment, so /v1 is put in as well.
  client.with_base_url("http://localhost:8000/v1/");
  EXPECT_EQ(client.request_url(), "http://localhost:8000/v1/chat/completions");
  client.with_base_url("https://proxy.example/api/");
  EXPECT_EQ(client.request_url(), "https://proxy.example/api/v1/chat/completions");
  EXPECT_EQ(client.native_structured_support(), StructuredSupport::Native);
  EXPECT_EQ(client.fork_for_session("s1"), nullptr);
}

// Both the key and the custom header value contain the word "secret", so one search covers the
// two. The model and the header's name must still show, or the debug form would be of no use.
TEST(ChatRequestTest, DebugFormHidesSecrets) {
  OpenAiClient client("sk-very-secret", "gpt-x");
  client.set_headers({{"Authorization", "Bearer sk-other-secret"}});
  const std::string text = client.debug_string();
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_NE(text.find("gpt-x"), std::string::npos) << text;
  EXPECT_NE(text.find("Authorization"), std::string::npos) << text;
}

// Whatever the model sends as arguments has to give a value, never an exception.
TEST(ToolArgumentsTest, ParsedValueOrMarkedError) {
  EXPECT_EQ(OpenAiClient::parse_tool_arguments("t", ""), Value::object());
  // U+3000 is the ideographic space: trimming goes beyond ASCII whitespace, and blank arguments
  // count as none.
  EXPECT_EQ(OpenAiClient::parse_tool_arguments("t", " \n\t\u3000"), Value::object());
  EXPECT_EQ(OpenAiClient::parse_tool_arguments("t", R"( {"a": [1]} )"), json::parse(R"({"a":[1]})"));
  // Valid JSON that is not an object is passed on unchanged, neither wrapped nor refused.
  EXPECT_EQ(OpenAiClient::parse_tool_arguments("t", "[1]"), json::parse("[1]"));
  const Value broken = OpenAiClient::parse_tool_arguments("t", R"({"a": )");
  // The error object holds the marker key and nothing else, so that a partly read "a" does not
  // appear beside it.
  ASSERT_EQ(broken.size(), 1u);
  const std::string marker = broken.at("__parse_error").get<std::string>();
  EXPECT_TRUE(marker.starts_with("Malformed tool arguments: ")) << marker;
  EXPECT_TRUE(marker.ends_with(R"(. Raw input: {"a": )")) << marker;
}

// Another provider's signed reasoning has no place here: the message goes
// as if its thinking blocks were not there.
TEST(ChatRequestTest, ThinkingBlocksAreLeftOut) {
  const Message plain{"assistant", {ContentBlock::Text{"4"}}, std::string("2+2")};
  // One thinking block goes in front and a redacted one at the end, making three blocks. After
  // filtering, one is left, so "content" must be the plain string "4". Counting blocks before
  // filtering would give an array.
  Message thought = plain;
  thought.content.insert(thought.content.begin(), ContentBlock::Thinking{"2+2", "sig"});
  thought.content.emplace_back(ContentBlock::RedactedThinking{"data"});
  EXPECT_EQ(provider_message(thought), provider_message(plain));
  EXPECT_EQ(provider_message(thought)["content"], "4");
}

// The body goes out as text written straight from the history: it must be
// byte for byte the compact form of the sorted value, with the same escaping
// and number forms, for every kind of history.
TEST(ChatRequestTest, TextIsTheCompactSortedForm) {
  // Mixes named escapes, control characters, DEL, quotes and a backslash with UTF-8 sequences of
  // two, three and four bytes, and ends in a byte that is not valid UTF-8.
  const std::string awkward =
      "tab\t nl\n cr\r \x01\x1f\x7f \"q\" back\\ / \u00e9 \u65e5\u672c \xF0\x9F\x98\x80 bad\xff";
  // The two long integers are the largest unsigned and the smallest signed 64-bit values; going
  // through a double would change the first. The keys are out of order, so the arguments text
  // shows whether they get sorted.
  const Value nested_input = json::parse(
      R"({"z":[1,-2,3.5,1e300,18446744073709551615,-9223372036854775808],"a":{"q":"\"\\\n\u0001","n":null},
          "\u00e9":true,"emoji":"\ud83d\ude00","empty":{},"list":[]})");
  const std::vector<ToolDefinition> tools = {
      {"read", "Read a \"file\"\n", json::parse(R"({"type":"object","properties":{"path":{"type":"string"}},
          "required":["path"],"additionalProperties":false})")},
      {"noop", "", Value::object()}};
  const structured::StructuredDirective named{
      "read", structured::ResponseFormat::NamedSchema{"plan", json::parse(R"({"type":"object","x":0.1})")}};
  const structured::StructuredDirective object{std::nullopt, structured::ResponseFormat::JsonObject{}};
  const structured::StructuredDirective choose{"read", std::nullopt};

  // Takes in the branches of the message writer, among them messages with no blocks, an assistant
  // left empty once its thinking is removed, a lone image, a lone call under another role, and a
  // result among other blocks.
  const std::vector<Message> history = {
      Message::user("hello"),
      Message::user(awkward),
      Message{"user", {}, std::nullopt},
      Message{"user", {ContentBlock::Text{""}}, std::nullopt},
      Message{"user",
              {ContentBlock::Image{png("QUJD")}, ContentBlock::Text{"what is this?"},
               ContentBlock::Image{ImageSource{"base64", "image/jp\u00e9g", "/9j+"}}},
              std::nullopt},
      Message{"assistant",
              {ContentBlock::Thinking{"hmm", "sig"}, ContentBlock::Text{"Let me "},
               ContentBlock::Text{awkward}, ContentBlock::ToolUse{"c1", "read", nested_input},
               ContentBlock::ToolUse{"c2", "noop", Value::object()}, ContentBlock::RedactedThinking{"xx"}},
              std::string("because \u00e9\n")},
      Message::tool_result("c1", awkward, false),
      Message::tool_result("c2", "boom", true),
      Message{"user",
              {ContentBlock::ToolResult{"c3",
                                        ToolResultContentField::Parts{{ToolResultContent::Text{"a"},
                                                                       ToolResultContent::Image{png("X")},
                                                                       ToolResultContent::Text{"b\x02"}}},
                                        std::nullopt}},
              std::nullopt},
      Message{"assistant", {ContentBlock::Thinking{"only", "sig"}}, std::nullopt},
      Message{"assistant", {ContentBlock::RedactedThinking{"r"}, ContentBlock::Text{"done"}}, std::nullopt},
      Message{"assistant", {}, std::string()},
      Message{"assistant", {ContentBlock::Image{png("QQ")}}, std::nullopt},
      Message{"developer", {ContentBlock::ToolUse{"c4", "read", json::parse("[1,\"x\"]")}}, std::nullopt},
      Message{
          "user",
          {ContentBlock::Text{"x"}, ContentBlock::ToolResult{"c5", ToolResultContentField::Text{"r"}, false},
           ContentBlock::ToolUse{"c6", "read", json::parse("null")}},
          std::nullopt},
  };

  OpenAiClient plain("k", "m\u00e9");
  OpenAiClient tuned("k", "gpt");
  tuned.set_temperature(0.7f);
  tuned.set_max_tokens(4096);
  tuned.set_logprobs(true);
  tuned.set_top_logprobs(3);
  // Infinity is written as null, like NaN.
  OpenAiClient cold("k", "gpt");
  cold.set_temperature(std::numeric_limits<float>::infinity());
  cold.set_top_logprobs(3);  // not sent without logprobs

  struct Case {
    const char* name;
    const OpenAiClient* client;
    std::vector<Message> messages;
    std::optional<std::string> system;
    std::vector<ToolDefinition> tools;
    const structured::StructuredDirective* directive;
  };
  const std::vector<Case> cases = {
      {"empty", &plain, {}, std::nullopt, {}, nullptr},
      {"empty system prompt", &plain, {}, std::string(), {}, nullptr},
      {"whole history", &plain, history, "You are \"careful\".\n\x03", tools, nullptr},
      {"settings and schema", &tuned, history, std::nullopt, tools, &named},
      {"json object", &cold, history, std::string("s"), {}, &object},
      {"tool choice only", &tuned, {Message::user("go")}, std::nullopt, tools, &choose},
  };
  // Each case is checked in three ways: against the built value, against its own text parsed and
  // printed again, and in streamed form.
  for (const Case& c : cases) {
    const std::string text = c.client->chat_request_text(c.messages, c.system, c.tools, c.directive, false);
    EXPECT_EQ(text, json::to_string(c.client->build_chat_request(c.messages, c.system, c.tools, c.directive)))
        << c.name;
    EXPECT_EQ(text, json::to_string(Value::parse(text))) << c.name;
    // The streamed form is the same value with its two keys added.
    Value streamed = Value::parse(text);
    // Adding the keys to the value puts them at their sorted places, so this also checks that the
    // writer emits them between "response_format" and "temperature".
    streamed["stream"] = true;
    streamed["stream_options"] = Value{{"include_usage", true}};
    EXPECT_EQ(c.client->chat_request_text(c.messages, c.system, c.tools, c.directive, true),
              json::to_string(streamed))
        << c.name;
  }

  // Every top-level key, pinned as it goes on the wire.
  EXPECT_EQ(
      tuned.chat_request_text({Message::user("hi")}, std::nullopt, {tools[1]}, &named, true),
      R"({"logprobs":true,"max_tokens":4096,"messages":[{"content":"hi","role":"user"}],"model":"gpt",)"
      R"("response_format":{"json_schema":{"name":"plan","schema":{"type":"object","x":0.1},"strict":true},)"
      R"("type":"json_schema"},"stream":true,"stream_options":{"include_usage":true},)"
      R"("temperature":0.699999988079071,"tool_choice":{"function":{"name":"read"},"type":"function"},)"
      R"("tools":[{"function":{"description":"","name":"noop","parameters":{}},"type":"function"}],)"
      R"("top_logprobs":3})");
  // Escaping as the value writer does it; joined texts are one string, so a
  // character split across two blocks stays whole.
  const Message split{"assistant",
                      {ContentBlock::Text{"\xE2\x82"}, ContentBlock::Text{"\xAC\x01"},
                       ContentBlock::ToolUse{"c1", "t", json::parse(R"({"s":"\"\u00e9\n"})")}},
                      std::nullopt};
  // Arguments are escaped twice, first as JSON text and then as a string within the body: the
  // newline in "s" becomes \n in the arguments and \\n in the body. The euro sign is E2 82 AC, cut
  // after its second byte. A stray FF byte comes out as U+FFFD, and a slash is left unescaped.
  EXPECT_EQ(plain.chat_request_text({split, Message::user("\xff/\t")}, std::nullopt, {}, nullptr, false),
            "{\"messages\":[{\"content\":\"\u20ac\\u0001\",\"reasoning_content\":\"\",\"role\":\"assistant\","
            "\"tool_calls\":[{\"function\":{\"arguments\":\"{\\\"s\\\":\\\"\\\\\\\"\u00e9\\\\n\\\"}\","
            "\"name\":\"t\"},\"id\":\"c1\",\"type\":\"function\"}]},"
            "{\"content\":\"\uFFFD/\\t\",\"role\":\"user\"}],\"model\":\"m\u00e9\"}");
}

// Schemas are written once per client and found again by their shared value:
// every body is still the one a client that never wrote them would send.
TEST(ChatRequestTest, ToolSchemaTextsKeptAcrossRequests) {
  // This one client serves the whole test, so its kept schema texts build up from step to step.
  OpenAiClient client("k", "m");
  const auto body = [&](const std::vector<ToolDefinition>& tools) {
    return client.chat_request_text({Message::user("go")}, std::nullopt, tools, nullptr, true);
  };
  // A new client has nothing kept and writes each schema itself, which makes it the reference.
  const auto fresh = [](const std::vector<ToolDefinition>& tools) {
    return OpenAiClient("k", "m").chat_request_text({Message::user("go")}, std::nullopt, tools, nullptr,
                                                    true);
  };
  const ToolDefinition read{"read", "Read", json::parse(R"({"type":"object","required":["path"]})")};
  const ToolDefinition none{"noop", "", json::SharedValue()};
  // The lists run through a first write, a known schema beside a new one, a changed order, and a
  // return to the first list.
  for (const auto& tools :
       std::vector<std::vector<ToolDefinition>>{{read}, {read, none}, {none, read}, {read}}) {
    EXPECT_EQ(body(tools), fresh(tools));
  }
  // A schema let go of may leave its place to another one: that one is written.
  for (int i = 0; i < 4; ++i) {
    // Each turn's schema is a new value that the test drops at the end of the turn. Were a text
    // found by an address that nothing held alive, {"n":1} could land where {"n":0} had been and
    // be sent with the old text.
    const std::vector<ToolDefinition> once = {{"t", "", json::Value{{"n", i}}}};
    EXPECT_EQ(body(once), fresh(once)) << i;
  }
  // More schemas than are kept, then the first again.
  std::vector<ToolDefinition> many;
  // The cache holds up to 256 schemas and is emptied whole when a new one finds it full. With 300,
  // that happens in the middle of a request; the texts already copied into the body must not
  // suffer.
  for (int i = 0; i < 300; ++i) many.push_back({"t" + std::to_string(i), "", json::Value{{"n", i}}});
  EXPECT_EQ(body(many), fresh(many));
  EXPECT_EQ(body(many), fresh(many));
  EXPECT_EQ(body({read}), fresh({read}));
}

// The system prompt written last is kept: every body is still the one a
// client that never wrote it would send, whatever prompt came before.
TEST(ChatRequestTest, SystemPromptTextKeptAcrossRequests) {
  OpenAiClient client("k", "m");
  // The order matters: a repeat, a change and a return, a request with no prompt between two equal
  // ones, then an empty prompt. The last entry would be mistaken for the kept text if only its own
  // length were compared.
  const std::vector<std::optional<std::string>> systems = {
      "You help.", "You help.", "Quote \"this\"\n\ttab \u00e9 \xff", "You help.", std::nullopt, "You help.",
      "",          "You help",  // a prefix of the kept one
  };
  for (std::size_t i = 0; i < systems.size(); ++i) {
    EXPECT_EQ(client.chat_request_text({Message::user("go")}, systems[i], {}, nullptr, true),
              OpenAiClient("k", "m").chat_request_text({Message::user("go")}, systems[i], {}, nullptr, true))
        << i;
  }
}

}  // namespace
}  // namespace nyx::llm::openai
