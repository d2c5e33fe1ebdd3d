// GCC 12 takes the frame allocator of Asio's awaitables for a mismatched
// new/delete pair once the frames are inlined (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/llm/anthropic/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "base/json/parser.hpp"
#include "base/log.hpp"
#include "core/telemetry/record_llm_usage.hpp"
#include "testing/free_port.hpp"
#include "testing/gate.hpp"
#include "testing/llm/anthropic_fixture.hpp"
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

  asio::awaitable<StreamReceiver> start_stream(async::CancellationToken cancel = {}) {
    return client_->complete_streaming(prompt(), std::nullopt, {}, std::move(cancel));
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

TEST_F(AnthropicClientTest, PlainAnswerWithThinkingBlocksIsRead) {
  server_.answer({AnthropicFixture::message(transcripts::message_thinking())});
  client_->set_thinking_budget(2048);
  const LlmResponse r = complete();
  EXPECT_EQ(r.message.content, (std::vector<ContentBlock>{ContentBlock::Text{"The answer is 4."}}));
  EXPECT_FALSE(r.message.reasoning_content);
  const auto body = server_.request_body(0);
  EXPECT_EQ(json::to_string(body["thinking"]), R"({"budget_tokens":2048,"type":"enabled"})");
  EXPECT_EQ(body["temperature"], 1.0);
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

TEST_F(AnthropicClientTest, StreamErrorEventEndsWithoutDone) {
  server_.answer({AnthropicFixture::stream(transcripts::stream_error())});
  const Received r = stream();
  EXPECT_EQ(r.events, (std::vector<StreamEvent>{StreamEvent::TextDelta{"Partial"}}));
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
