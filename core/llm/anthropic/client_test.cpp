#include "core/llm/anthropic/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "base/json/parser.hpp"
#include "base/log.hpp"
#include "core/telemetry/record_llm_usage.hpp"
#include "testing/free_port.hpp"
#include "testing/gate.hpp"
#include "testing/json_record.hpp"
#include "testing/llm/anthropic_fixture.hpp"
#include "testing/llm/framing_check.hpp"
#include "testing/llm/received_events.hpp"

namespace nyx::llm::anthropic {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace asio = boost::asio;
namespace transcripts = nyx::testing::anthropic;
using nyx::testing::AnthropicFixture;
using nyx::testing::Response;

using Received = nyx::testing::ReceivedEvents;
using nyx::testing::drain;

class AnthropicClientTest : public ::testing::Test {
 public:
  AnthropicClientTest() {
    client_->with_base_url(server_.base_url() + "/v1/");
    client_->set_clock(clock_);
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    return rt_.block_on(std::move(work));
  }

  static std::vector<Message> prompt() { return {Message::user("Say hello")}; }

  LlmResponse complete() { return run(client_->complete(prompt(), std::string("Be brief."), {})); }

  template <class T>
  std::string failure(asio::awaitable<T> work) {
    try {
      run(std::move(work));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }

  // A coroutine of its own, so that the lent messages live until the stream has opened.
  asio::awaitable<StreamReceiver> start_stream(async::CancellationToken cancel = {}) {
    const std::vector<Message> messages = prompt();
    co_return co_await client_->complete_streaming(messages, std::nullopt, {}, std::move(cancel));
  }

  Received stream(async::CancellationToken cancel = {}) {
    return run(drain(start_stream(std::move(cancel))));
  }

  std::vector<std::string> messages(log::Level level) const {
    std::vector<std::string> out;
    for (const auto& e : sink_->events()) {
      if (e.level == level) out.push_back(e.message);
    }
    return out;
  }

  async::Runtime rt_{{.worker_threads = 2}};
  AnthropicFixture server_;
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>(true);
  std::shared_ptr<AnthropicClient> client_ = std::make_shared<AnthropicClient>("sk-ant-test", "claude-test");
  std::shared_ptr<log::CaptureSink> sink_ = std::make_shared<log::CaptureSink>(log::Level::Info);
  log::ScopedSink scoped_{sink_};
};

TEST_F(AnthropicClientTest, PlainCallReturnsTextUsageAndMeta) {
  server_.answer({AnthropicFixture::message(transcripts::message_text())});
  telemetry::ScopedLlmUsageCapture usage;
  const LlmResponse r = complete();

  EXPECT_EQ(r.message.role, "assistant");
  EXPECT_EQ(r.text(), "Hello! How can I help?");
  EXPECT_EQ(r.usage, (TokenUsage{12, 6, 18, 3, 2}));
  EXPECT_EQ(r.stop_reason, "end_turn");
  EXPECT_TRUE(r.logprobs.empty());
  ASSERT_TRUE(r.meta);
  EXPECT_EQ(r.meta->provider, "anthropic");
  EXPECT_EQ(r.meta->request_model, "claude-test");
  EXPECT_EQ(r.meta->request_url, server_.messages_url());
  EXPECT_EQ(r.meta->response_id, "msg_01XFDUDYJgAACzvnptvVoYEL");
  EXPECT_EQ(r.meta->response_model, "claude-sonnet-4-20250514");
  EXPECT_EQ(r.meta->response_object, "message");
  EXPECT_TRUE(r.meta->duration_ms);
  EXPECT_FALSE(r.meta->first_token_ms);
  EXPECT_EQ(usage.records(), (std::vector<telemetry::LlmUsageRecord>{{12, 6, 18, "end_turn"}}));

  // One request to /v1/messages (the "/v1/" of the base URL is not doubled)
  // with the three headers and no other credential.
  ASSERT_EQ(server_.request_count(), 1u);
  const auto request = server_.requests()[0];
  EXPECT_EQ(request.path, "/v1/messages");
  EXPECT_EQ(request.header("x-api-key"), "sk-ant-test");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(request.header("anthropic-beta"), "prompt-caching-2024-07-31");
  EXPECT_EQ(request.header("authorization"), std::nullopt);
  EXPECT_THAT(request.header("content-type").value_or(""), StartsWith("application/json"));
  const auto body = server_.request_body(0);
  EXPECT_EQ(body["system"][0]["text"], "Be brief.");
  EXPECT_FALSE(body.contains("stream"));
}

TEST_F(AnthropicClientTest, PlainCallMapsToolUseBlocks) {
  server_.answer({AnthropicFixture::message(transcripts::message_tool_use())});
  const LlmResponse r = complete();
  EXPECT_EQ(r.message.content,
            (std::vector<ContentBlock>{
                ContentBlock::Text{"Let me check."},
                ContentBlock::ToolUse{"toolu_01", "get_weather", json::parse(R"({"city":"Paris"})")}}));
  EXPECT_EQ(r.stop_reason, "tool_use");
}

TEST_F(AnthropicClientTest, PlainAnswerKeepsThinkingBlocksAndTheirText) {
  server_.answer({AnthropicFixture::message(transcripts::message_thinking())});
  client_->set_thinking_budget(2048);
  const LlmResponse r = complete();
  EXPECT_EQ(
      r.message.content,
      (std::vector<ContentBlock>{
          ContentBlock::Thinking{"Two plus two is four.",
                                 "EqQBCgIYAhIM1gbcDa9GJwZA2b3hGgxBdjrkzLoky3dl1pkiMOYds"},
          ContentBlock::RedactedThinking{"EmwKAhgBEgy3va3pzix/LafPsn4aDFIT2Xlxh0L5L8rLVyIwxtE3rAFBa8cr3qpP"},
          ContentBlock::Text{"The answer is 4."}}));
  EXPECT_EQ(r.text(), "The answer is 4.");
  EXPECT_EQ(r.message.reasoning_content, "Two plus two is four.");
  const auto body = server_.request_body(0);
  EXPECT_EQ(json::to_string(body["thinking"]), R"({"budget_tokens":2048,"type":"enabled"})");
  EXPECT_EQ(body["temperature"], 1.0);
}

// Tool input is a plain JSON value: a key given twice keeps its last value,
// in a whole answer and in a stream, while the answer's own records stay
// strict.
TEST_F(AnthropicClientTest, RepeatedKeysInToolInputKeepTheLast) {
  std::string whole(transcripts::message_tool_use());
  const std::string_view paris = R"({"city": "Paris"})";
  whole.replace(whole.find(paris), paris.size(), R"({"city": "Rome", "city": "Paris"})");
  std::string streamed(transcripts::stream_tool_use());
  const std::string_view piece = R"(\"Par)";
  streamed.replace(streamed.find(piece), piece.size(), R"(\"Rome\", \"city\": \"Par)");
  server_.answer({AnthropicFixture::message(whole), AnthropicFixture::stream(streamed),
                  AnthropicFixture::message(R"({"content":[],"content":[],"stop_reason":"end_turn",)"
                                            R"("usage":{"input_tokens":1,"output_tokens":1}})")});
  const json::Value expected = json::parse(R"({"city":"Paris"})");
  EXPECT_EQ(complete().tool_calls().at(0).arguments, expected);
  const Received r = stream();
  ASSERT_TRUE(r.done());
  EXPECT_EQ(r.done()->tool_calls().at(0).arguments, expected);
  EXPECT_THAT(failure(client_->complete(prompt(), std::nullopt, {})), HasSubstr("duplicate field `content`"));
}

TEST_F(AnthropicClientTest, UnreadableAnswerFailsWithItsCause) {
  server_.answer({AnthropicFixture::message(R"({"type":"message","content":[]})")});
  const std::string error = failure(client_->complete(prompt(), std::nullopt, {}));
  EXPECT_THAT(error, StartsWith("Failed to parse Anthropic response: "));
  EXPECT_THAT(error, HasSubstr("missing field `stop_reason`"));
}

TEST_F(AnthropicClientTest, RetryableStatusThenSuccess) {
  server_.answer({AnthropicFixture::error(529, transcripts::error_overloaded()),
                  AnthropicFixture::message(transcripts::message_text())});
  EXPECT_EQ(complete().text(), "Hello! How can I help?");
  EXPECT_EQ(server_.request_count(), 2u);
  const auto warns = messages(log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_THAT(warns[0], StartsWith("LLM API request failed with 529 <unknown status code> (attempt 1/11)"));
}

TEST_F(AnthropicClientTest, OtherStatusFailsAtOnce) {
  server_.answer({AnthropicFixture::error(400, transcripts::error_invalid_request())});
  EXPECT_EQ(failure(client_->complete(prompt(), std::nullopt, {})),
            "Anthropic API error at " + server_.messages_url() +
                " (400 Bad Request): " + std::string(transcripts::error_invalid_request()));
  EXPECT_EQ(server_.request_count(), 1u);

  // Streamed calls word it the same way, with the error body.
  server_.server().clear_requests();
  EXPECT_EQ(failure(start_stream()),
            "Anthropic API error at " + server_.messages_url() +
                " (400 Bad Request): " + std::string(transcripts::error_invalid_request()));
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(AnthropicClientTest, RetriesRunOut) {
  retry::RetryConfig config;
  config.max_retries = 2;
  client_->set_retry_config(config);
  server_.answer({AnthropicFixture::error(429, transcripts::error_rate_limit())});
  EXPECT_EQ(failure(client_->complete(prompt(), std::nullopt, {})),
            "LLM API request failed after 3 attempts. Last status: 429 Too Many Requests Body: " +
                std::string(transcripts::error_rate_limit()));
  EXPECT_EQ(server_.request_count(), 3u);
}

TEST_F(AnthropicClientTest, TransportFailures) {
  retry::RetryConfig config;
  config.max_retries = 1;
  client_->set_retry_config(config);
  client_->with_base_url("http://127.0.0.1:" + std::to_string(testing::free_port()));

  // Not retried without a stream.
  EXPECT_THAT(failure(client_->complete(prompt(), std::nullopt, {})),
              StartsWith("Failed to send request to "));

  // Retried as a 503 with a stream, then given up.
  const std::string error = failure(start_stream());
  EXPECT_THAT(error,
              StartsWith("LLM API request failed after 2 attempts. Last status: 503 Service Unavailable "
                         "Body: network error: "));
}

TEST_F(AnthropicClientTest, StreamYieldsDeltasAndDoneWithUsage) {
  server_.answer({AnthropicFixture::stream(transcripts::stream_text())});
  telemetry::ScopedLlmUsageCapture usage;
  const Received r = stream();
  EXPECT_EQ(r.pieces(),
            (std::vector<StreamEvent>{StreamEvent::TextDelta{"Hel"}, StreamEvent::TextDelta{"lo"}}));
  ASSERT_TRUE(r.done());
  EXPECT_EQ(r.done()->text(), "Hello");
  EXPECT_EQ(r.done()->usage, (TokenUsage{12, 5, 17, 4, 1}));
  EXPECT_EQ(r.done()->stop_reason, "end_turn");
  EXPECT_EQ(r.done()->meta->response_object, "message");
  EXPECT_EQ(r.done()->meta->request_url, server_.messages_url());
  EXPECT_TRUE(r.done()->meta->first_token_ms);
  EXPECT_EQ(usage.records(), (std::vector<telemetry::LlmUsageRecord>{{12, 5, 17, "end_turn"}}));
  EXPECT_EQ(server_.request_body(0)["stream"], true);
}

// However the body is cut, and whatever the line endings, the answer is the same.
TEST_F(AnthropicClientTest, StreamFramings) {
  const std::string crlf = testing::crlf_framed(transcripts::stream_tool_use());
  const std::string text(transcripts::stream_tool_use());
  std::vector<std::size_t> every_byte;
  for (std::size_t i = 1; i < text.size(); ++i) every_byte.push_back(i);
  const std::string multibyte(transcripts::stream_multibyte());
  std::vector<std::size_t> inside_chars;
  for (std::size_t i = multibyte.find("ł") + 1; i < multibyte.find("🦀") + 4; ++i)
    inside_chars.push_back(i);

  struct Case {
    const char* name;
    Response response;
    const char* text;
  };
  const Case cases[] = {
      {"one piece", AnthropicFixture::stream(text), "I'll look."},
      {"every byte", AnthropicFixture::stream(text, every_byte), "I'll look."},
      {"crlf", AnthropicFixture::stream(crlf, {5, 100, 101, 102}), "I'll look."},
      {"multi-byte characters cut", AnthropicFixture::stream(multibyte, inside_chars), "ł ☃ 🦀"},
  };
  for (const auto& c : cases) {
    server_.answer({c.response});
    const Received r = stream();
    ASSERT_TRUE(r.done()) << c.name;
    EXPECT_EQ(r.done()->text(), c.text) << c.name;
    if (std::string_view(c.name) != "multi-byte characters cut") {
      EXPECT_EQ(r.done()->tool_calls().size(), 1u) << c.name;
      EXPECT_EQ(r.pieces().size(), 6u) << c.name;
    }
  }
}

TEST_F(AnthropicClientTest, StreamWithoutMessageStopHasNoDone) {
  std::string text(transcripts::stream_text());
  text.resize(text.find("event: message_stop"));
  server_.answer({AnthropicFixture::stream(text)});
  const Received r = stream();
  EXPECT_FALSE(r.done());
  EXPECT_EQ(r.events.size(), 2u);
  EXPECT_TRUE(messages(log::Level::Error).empty());
}

// Recorded cases, each served whole, cut at random byte positions and with CR
// LF framing: every framing gives the same events, and those events are what
// the provider meant.
TEST_F(AnthropicClientTest, RecordedStreamsUnderEveryFraming) {
  const std::string thinking(transcripts::stream_thinking_text());
  const std::string signature(transcripts::stream_thinking_signature());
  struct Case {
    const char* name;
    std::string_view transcript;
    std::function<void(const Received&)> check;
  };
  const Case cases[] = {
      {"thinking, text and a tool", transcripts::stream_thinking_tool_use(),
       [&](const Received& r) {
         EXPECT_EQ(
             r.pieces(),
             (std::vector<StreamEvent>{
                 StreamEvent::ReasoningDelta{"I should check "}, StreamEvent::ReasoningDelta{"the weather."},
                 StreamEvent::TextDelta{"Checking."}, StreamEvent::ToolUseStart{"toolu_t", "get_weather"},
                 StreamEvent::ToolInputDelta{R"({"city": "Oslo"})", "toolu_t"}}));
         ASSERT_TRUE(r.done());
         EXPECT_EQ(r.done()->message.content,
                   (std::vector<ContentBlock>{
                       ContentBlock::Thinking{thinking, signature}, ContentBlock::Text{"Checking."},
                       ContentBlock::ToolUse{"toolu_t", "get_weather", json::parse(R"({"city":"Oslo"})")}}));
         EXPECT_EQ(r.done()->message.reasoning_content, thinking);
         EXPECT_EQ(r.done()->stop_reason, "tool_use");
       }},
      {"redacted thinking", transcripts::stream_redacted_thinking(),
       [&](const Received& r) {
         EXPECT_EQ(r.pieces(), (std::vector<StreamEvent>{StreamEvent::TextDelta{"Done."}}));
         ASSERT_TRUE(r.done());
         EXPECT_EQ(r.done()->message.content,
                   (std::vector<ContentBlock>{
                       ContentBlock::RedactedThinking{std::string(transcripts::stream_redacted_data())},
                       ContentBlock::Text{"Done."}}));
         EXPECT_FALSE(r.done()->message.reasoning_content);
       }},
      {"tool block cut by max_tokens", transcripts::stream_tool_use_cut(),
       [&](const Received& r) {
         ASSERT_TRUE(r.done());
         EXPECT_EQ(r.done()->stop_reason, "max_tokens");
         const auto calls = r.done()->tool_calls();
         ASSERT_EQ(calls.size(), 1u);
         EXPECT_EQ(calls[0].id, "toolu_cut");
         ASSERT_TRUE(calls[0].arguments.contains("__parse_error"));
         EXPECT_THAT(calls[0].arguments["__parse_error"].get<std::string>(),
                     ::testing::AllOf(StartsWith("Malformed tool arguments: "),
                                      HasSubstr(R"(Raw input: {"path": "a.txt", "content": "Hel)")));
         EXPECT_EQ(r.done()->usage, (TokenUsage{15, 64, 79, std::nullopt, std::nullopt}));
       }},
      {"overloaded_error event", transcripts::stream_error(),
       [&](const Received& r) {
         EXPECT_EQ(r.events, (std::vector<StreamEvent>{
                                 StreamEvent::TextDelta{"Partial"},
                                 StreamEvent::Failed{"overloaded_error", "Overloaded", /*transient=*/true}}));
       }},
  };
  for (const auto& c : cases) {
    testing::check_every_framing(
        c.name, c.transcript,
        [&](testing::Response response) {
          server_.answer({std::move(response)});
          return stream();
        },
        c.check);
  }
}

// A provider's error event is told apart from a dropped connection: it is
// logged with its type and message and ends the stream as Failed; a dropped
// connection gives no Failed. Only the provider's passing troubles are
// transient.
TEST_F(AnthropicClientTest, ErrorEventsAreFailuresOfTheirOwn) {
  const auto with_error = [](std::string_view type) {
    std::string text(transcripts::stream_error());
    const std::string_view overloaded = "overloaded_error";
    text.replace(text.find(overloaded), overloaded.size(), type);
    return text;
  };
  struct Case {
    const char* type;
    bool transient;
  };
  for (const Case c : {Case{"overloaded_error", true}, Case{"api_error", true},
                       Case{"invalid_request_error", false}, Case{"rate_limit_error", false}}) {
    sink_->clear();
    server_.answer({AnthropicFixture::stream(with_error(c.type))});
    const Received r = stream();
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.back(), StreamEvent(StreamEvent::Failed{c.type, "Overloaded", c.transient})) << c.type;
    EXPECT_EQ(messages(log::Level::Error),
              std::vector<std::string>{fmt::format("Stream error: {}: Overloaded", c.type)});
  }
}

// The follow-up of an answer that thought before calling a tool carries the
// thinking block back unchanged and first in the assistant message.
TEST_F(AnthropicClientTest, ThinkingBlocksGoBackFirstInTheFollowUp) {
  client_->set_thinking_budget(4096);
  server_.answer({AnthropicFixture::stream(transcripts::stream_thinking_tool_use()),
                  AnthropicFixture::message(transcripts::message_text())});
  const Received r = stream();
  ASSERT_TRUE(r.done());
  Message answer = r.done()->message;
  // Stored sessions keep the blocks through their JSON form.
  answer = Message::from_json(json::parse(testing::record_text(answer)));
  // A history whose blocks stand in another order still sends thinking first.
  std::rotate(answer.content.begin(), answer.content.begin() + 1, answer.content.end());
  std::vector<Message> history{Message::user("Weather in Oslo?"), answer,
                               Message::tool_result("toolu_t", "3 degrees", false)};
  std::vector<ToolDefinition> tools{{"get_weather", "weather", json::parse(R"({"type":"object"})")}};
  run(client_->complete(history, std::nullopt, tools));

  const json::Value sent = server_.request_body(1)["messages"][1];
  EXPECT_EQ(sent["role"], "assistant");
  ASSERT_EQ(sent["content"].size(), 3u);
  EXPECT_EQ(json::to_string(sent["content"][0]),
            json::to_string(json::Value{{"type", "thinking"},
                                        {"thinking", transcripts::stream_thinking_text()},
                                        {"signature", transcripts::stream_thinking_signature()}}));
  EXPECT_EQ(sent["content"][1]["type"], "text");
  EXPECT_EQ(sent["content"][2]["type"], "tool_use");
  EXPECT_FALSE(sent.contains("reasoning_content"));  // the thinking block carries it
}

TEST_F(AnthropicClientTest, BrokenBodyIsLoggedAndEndsWithoutDone) {
  Response cut = AnthropicFixture::stream(transcripts::stream_text());
  cut.cut_after = std::string(transcripts::stream_text()).find("event: content_block_stop");
  server_.answer({cut});
  const Received r = stream();
  EXPECT_FALSE(r.done());
  const auto errors = messages(log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], StartsWith("Stream error: "));
}

TEST_F(AnthropicClientTest, CancellingWhileTheReaderWaitsEndsTheStream) {
  auto gate = testing::Gate::make();
  std::string text(transcripts::stream_text());
  const std::size_t half = text.find("event: content_block_stop");
  testing::Chunk first, hold, rest;
  first.data = text.substr(0, half);
  hold.hold = gate;
  rest.data = text.substr(half);
  Response held = Response::streamed({first, hold, rest}, "text/event-stream");
  server_.answer({held});
  async::CancellationToken cancel;
  auto work = [](AnthropicClientTest* self, async::CancellationToken token) -> asio::awaitable<Received> {
    StreamReceiver rx = co_await self->start_stream(token);
    Received r;
    while (auto event = co_await rx.recv()) {
      r.events.push_back(std::move(*event));
      if (r.events.size() == 2) token.cancel();  // both text deltas are in
    }
    co_return r;
  };
  const Received r = run(work(this, cancel));
  gate->release();
  EXPECT_EQ(r.events.size(), 2u);
  EXPECT_FALSE(r.done());
  EXPECT_TRUE(messages(log::Level::Error).empty());
}

TEST_F(AnthropicClientTest, CancellingBeforeTheAnswerFailsTheCall) {
  auto gate = testing::Gate::make();
  Response held = AnthropicFixture::stream(transcripts::stream_text());
  held.hold = gate;
  server_.answer({held});
  async::CancellationToken cancel;
  auto work = [](AnthropicClientTest* self, async::CancellationToken token) -> asio::awaitable<std::string> {
    auto call = self->start_stream(token);
    token.cancel();
    try {
      co_await std::move(call);
    } catch (const std::exception& e) {
      co_return std::string(e.what());
    }
    co_return std::string("no error");
  };
  const std::string error = run(work(this, cancel));
  gate->release();
  EXPECT_TRUE(error == "HTTP request cancelled" || error.starts_with("HTTP request failed: ")) << error;
}

TEST_F(AnthropicClientTest, StructuredCallsForceTheTool) {
  server_.answer({AnthropicFixture::message(transcripts::message_tool_use())});
  std::vector<ToolDefinition> tools{{"get_weather", "weather", json::parse(R"({"type":"object"})")}};
  structured::StructuredDirective directive{"get_weather", structured::ResponseFormat::JsonObject{}};
  run(client_->complete_structured(prompt(), std::nullopt, tools, directive));
  EXPECT_EQ(json::to_string(server_.request_body(0)["tool_choice"]),
            R"({"name":"get_weather","type":"tool"})");
  EXPECT_FALSE(server_.request_body(0).contains("response_format"));

  server_.answer({AnthropicFixture::stream(transcripts::stream_tool_use())});
  auto streamed =
      run(drain(client_->complete_streaming_structured(prompt(), std::nullopt, tools, directive, {})));
  ASSERT_TRUE(streamed.done());
  const auto body = server_.request_body(1);
  EXPECT_EQ(json::to_string(body["tool_choice"]), R"({"name":"get_weather","type":"tool"})");
  EXPECT_EQ(body["stream"], true);
}

TEST_F(AnthropicClientTest, InterfaceAnswers) {
  EXPECT_EQ(client_->native_structured_support(), StructuredSupport::Tools);
  EXPECT_EQ(client_->fork_for_session("s"), nullptr);
  AnthropicClient fresh("sk-secret-key", "m");
  EXPECT_EQ(fresh.request_settings().base_url, "https://api.anthropic.com");
  EXPECT_EQ(fresh.request_settings().max_tokens, 8192u);
  EXPECT_EQ(fresh.retry_config(), retry::RetryConfig{});
  EXPECT_THAT(fresh.debug_string(), ::testing::Not(HasSubstr("sk-secret-key")));
}

}  // namespace
}  // namespace nyx::llm::anthropic
