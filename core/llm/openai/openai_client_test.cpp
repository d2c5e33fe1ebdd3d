/*
 * Drives the OpenAI client against a scripted local HTTP server and checks what it sends, returns,
 * logs and reports as usage, for whole answers and for streamed ones. A test queues responses on
 * the server, runs a call to its end on the fixture's runtime, then inspects the result together
 * with the server's recorded requests and the captured log. Back-off is measured on a manual clock
 * shared with the client, so retry tests need no real waiting. Tests that need a body to stop at a
 * known point hold it behind a gate, act while it is closed, and open it only after their checks
 * on the connection.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/json/parser.hpp"
#include "base/log.hpp"
#include "core/llm/openai/client.hpp"
#include "core/telemetry/record_llm_usage.hpp"
#include "testing/free_port.hpp"
#include "testing/gate.hpp"
#include "testing/llm/framing_check.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/llm/received_events.hpp"
#include "testing/local_proxy.hpp"
#include "testing/scoped_env.hpp"

namespace nyx::llm::openai {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace transcripts = nyx::testing::openai;
using nyx::testing::OpenAiFixture;
using nyx::testing::Response;

// A piece of a streamed body.
testing::Chunk piece(std::string_view data) {
  testing::Chunk c;
  c.data = std::string(data);
  return c;
}

// A point where a streamed body stops until `gate` opens.
testing::Chunk held_by(std::shared_ptr<testing::Gate> gate) {
  testing::Chunk c;
  c.hold = std::move(gate);
  return c;
}

using Received = nyx::testing::ReceivedEvents;

// Members are built in declaration order and destroyed in reverse, and the tests lean on that:
// `start_` reads `clock_`, `scoped_` needs `sink_`, and the client goes away before the server and
// the runtime it was used with. A new member that depends on another must be declared below it.
class OpenAiClientTest : public ::testing::Test {
 protected:
  OpenAiClientTest() {
    // The base URL is given here with "/v1/" and a trailing slash, while the transport failure and
    // proxy tests give it bare. The client has to arrive at the same "/v1/chat/completions" path
    // from both forms.
    client_->with_base_url(server_.base_url() + "/v1/");
    client_->set_clock(clock_);
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    // Blocks the test thread until the coroutine finishes. An exception thrown inside comes out
    // here, which is what `failure` relies on.
    return rt_.block_on(std::move(work));
  }

  static std::vector<Message> prompt() { return {Message::user("Say hello")}; }

  // The messages and the system prompt are temporaries lent to the call. They live until the end
  // of this full expression, and `run` returns before that, so the coroutine can read them
  // throughout. Storing the awaitable and running it in a later statement would leave it with
  // dangling references.
  LlmResponse complete() { return run(client_->complete(prompt(), std::string("Be brief."), {})); }

  // The message of the error a call fails with.
  template <class T>
  std::string failure(asio::awaitable<T> work) {
    // The call's result is dropped, so this works for whole and streamed calls alike. A call that
    // succeeds gives "no error", which then fails the caller's comparison with the expected
    // message.
    try {
      run(std::move(work));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }

  Received stream(async::CancellationToken cancel = {}) {
    // Covers both phases of a streamed call: opening it, which can throw, and then collecting its
    // events until the stream closes. Tests that must act between two events cannot use this
    // helper and read the receiver themselves.
    return run(
        nyx::testing::drain(client_->complete_streaming(prompt(), std::nullopt, {}, std::move(cancel))));
  }

  std::vector<std::string> messages(log::Level level) const {
    std::vector<std::string> out;
    // Matches the level exactly rather than as a minimum, so a test can assert that there were no
    // warnings while errors were logged. Messages keep the order in which they were captured.
    for (const auto& e : sink_->events()) {
      if (e.level == level) out.push_back(e.message);
    }
    return out;
  }

  // Time on the manual clock since the fixture was built, not real time. It covers the waits of
  // all calls made so far in the test.
  std::chrono::nanoseconds waited() const { return clock_->now() - start_; }

  async::Runtime rt_{{.worker_threads = 2}};
  OpenAiFixture server_;
  // No test moves this clock by hand, yet the retry tests expect it to show the back-off, so in
  // this mode it must advance by itself when the client sleeps on it.
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>(true);
  async::Clock::TimePoint start_ = clock_->now();
  std::shared_ptr<OpenAiClient> client_ = std::make_shared<OpenAiClient>("sk-test", "gpt-4o-mini");
  std::shared_ptr<log::CaptureSink> sink_ = std::make_shared<log::CaptureSink>(log::Level::Info);
  // Installed for the whole life of the fixture, so the log also holds messages from earlier calls
  // in the same test. Tests that compare exact lists after several calls clear the sink in
  // between.
  log::ScopedSink scoped_{sink_};
};

TEST_F(OpenAiClientTest, PlainCallReturnsTextUsageLogprobsAndMeta) {
  server_.answer({OpenAiFixture::completion(transcripts::completion_text())});
  // Has to be in place before the call, because it captures the records made while it is in scope.
  telemetry::ScopedLlmUsageCapture usage;
  const LlmResponse r = complete();
  EXPECT_EQ(r.text(), "Hello! How can I help?");
  EXPECT_EQ(r.message.role, "assistant");
  EXPECT_EQ(r.message.reasoning_content, std::nullopt);
  EXPECT_EQ(r.stop_reason, "stop");
  // In order, the first four numbers are prompt, completion, total and cached tokens: 19 + 10 =
  // 29, with 4 of the prompt tokens cached. The usage record checked further down carries the
  // first three and the stop reason, but not the cached count.
  EXPECT_EQ(r.usage, (TokenUsage{19, 10, 29, 4, std::nullopt}));
  ASSERT_EQ(r.logprobs.size(), 2u);
  EXPECT_EQ(r.logprobs[0].token, "Hello");
  // These are the ASCII codes of "Hello", so the bytes must agree with the token text above.
  EXPECT_EQ(r.logprobs[0].bytes, (std::vector<std::uint8_t>{72, 101, 108, 108, 111}));
  ASSERT_EQ(r.logprobs[0].top_logprobs.size(), 2u);
  EXPECT_EQ(r.logprobs[0].top_logprobs[1].token, "Hi");
  // Exact comparison is sound here because -8.25 has an exact binary representation. A value such
  // as -0.1 would depend on how the parser rounds.
  EXPECT_EQ(r.logprobs[0].top_logprobs[1].logprob, -8.25);
  ASSERT_TRUE(r.meta);
  EXPECT_EQ(r.meta->provider, "openai");
  EXPECT_EQ(r.meta->request_model, "gpt-4o-mini");
  EXPECT_EQ(r.meta->request_url, server_.completions_url());
  EXPECT_EQ(r.meta->response_id, "chatcmpl-AxTq8u4nL1s5Zr2hVQe0pJm9KfB3c");
  EXPECT_EQ(r.meta->response_model, "gpt-4o-mini-2024-07-18");
  EXPECT_EQ(r.meta->response_object, "chat.completion");
  EXPECT_TRUE(r.meta->duration_ms.has_value());
  // A whole answer has no first token to time, so the field stays empty. The streamed counterpart
  // in StreamYieldsDeltasAndDone expects it to be set.
  EXPECT_EQ(r.meta->first_token_ms, std::nullopt);
  EXPECT_EQ(usage.records(), (std::vector<telemetry::LlmUsageRecord>{{19, 10, 29, "stop"}}));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, OpenAiFixture::kPath);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // Compared as raw text, so this pins key order and spacing as well as content. The system prompt
  // becomes the first message, and a plain call sends neither "stream" nor an empty tool list.
  // Adding a request field that is sent by default breaks this check.
  EXPECT_EQ(requests[0].body,
            R"({"messages":[{"content":"Be brief.","role":"system"},{"content":"Say hello","role":"user"}],)"
            R"("model":"gpt-4o-mini"})");
}

TEST_F(OpenAiClientTest, PlainCallWithToolCalls) {
  server_.answer({OpenAiFixture::completion(transcripts::completion_tool_calls())});
  const LlmResponse r = complete();
  ASSERT_EQ(r.message.content.size(), 2u);  // no text block for a null content
  const auto calls = r.tool_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].id, "call_weather_1");
  EXPECT_EQ(calls[0].name, "get_weather");
  // The wire carries arguments as a string holding JSON, and the client hands them out parsed.
  // Comparing parsed values keeps the check independent of the spacing in that string.
  EXPECT_EQ(calls[0].arguments, json::parse(R"({"city":"Paris"})"));
  EXPECT_EQ(calls[1].arguments, json::parse(R"({"zone":"CET"})"));
  EXPECT_EQ(r.stop_reason, "tool_calls");
  EXPECT_TRUE(r.logprobs.empty());
}

// A whole answer with `choices` and `usage` in place, the rest as recorded.
std::string answer_with(std::string_view choices, std::string_view usage) {
  // Both arguments are pasted in unquoted, so they must already be valid JSON. This lets a case
  // vary `usage` without repeating the rest of the answer.
  return R"({"id":"chatcmpl-u1","object":"chat.completion","model":"gpt-4o-mini","choices":)" +
         std::string(choices) + R"(,"usage":)" + std::string(usage) + "}";
}

constexpr std::string_view kStopChoice =
    R"([{"index":0,"message":{"role":"assistant","content":"ok"},"finish_reason":"stop"}])";

TEST_F(OpenAiClientTest, UsageForms) {
  struct Case {
    const char* name;
    const char* usage;
    TokenUsage expected;
  };
  // A missing total is not worked out from the other counts: 10 prompt tokens alone leave the
  // total at 0. `total_characters` stands in when the total is absent or 0, so 0 with 57 gives 57,
  // while 8 with 57 stays 8. An absent cached count stays empty instead of becoming 0, and a
  // cached count is passed on even when it exceeds the prompt, as with 5 against 4.
  const Case cases[] = {
      {"only prompt_tokens", R"({"prompt_tokens":10})", {10, 0, 0, std::nullopt, std::nullopt}},
      {"total_characters only", R"({"total_characters":57})", {0, 0, 57, std::nullopt, std::nullopt}},
      {"total_characters behind a zero total",
       R"({"prompt_tokens":3,"total_tokens":0,"total_characters":57})",
       {3, 0, 57, std::nullopt, std::nullopt}},
      {"a total wins over total_characters",
       R"({"total_tokens":8,"total_characters":57})",
       {0, 0, 8, std::nullopt, std::nullopt}},
      {"empty prompt_tokens_details",
       R"({"prompt_tokens":4,"prompt_tokens_details":{}})",
       {4, 0, 0, std::nullopt, std::nullopt}},
      {"cached tokens",
       R"({"prompt_tokens":4,"prompt_tokens_details":{"cached_tokens":5}})",
       {4, 0, 0, 5, std::nullopt}},
  };
  for (const auto& c : cases) {
    server_.answer({OpenAiFixture::completion(answer_with(kStopChoice, c.usage))});
    EXPECT_EQ(complete().usage, c.expected) << c.name;
  }
}

TEST_F(OpenAiClientTest, SecondChoiceHasNoEffect) {
  server_.answer({OpenAiFixture::completion(answer_with(
      R"([{"index":0,"message":{"role":"assistant","content":"first"},"finish_reason":"stop"},)"
      R"({"index":1,"message":{"role":"assistant","content":"second","tool_calls":[{"id":"c","type":"function",)"
      R"("function":{"name":"x","arguments":"{}"}}]},"finish_reason":"tool_calls"}])",
      R"({"prompt_tokens":1,"completion_tokens":1,"total_tokens":2})"))});
  const LlmResponse r = complete();
  // Comparing the whole content list, not just its text, shows that neither the text nor the tool
  // call of choice 1 leaked in. The stop reason must likewise be that of choice 0, not
  // "tool_calls".
  EXPECT_EQ(r.message.content, std::vector<ContentBlock>{ContentBlock::Text{"first"}});
  EXPECT_EQ(r.stop_reason, "stop");
}

// A refusal is the answer's text, whole and streamed.
TEST_F(OpenAiClientTest, RefusalBecomesTheAnswer) {
  server_.answer({OpenAiFixture::completion(transcripts::completion_refusal())});
  const LlmResponse r = complete();
  // The streamed half of this rule is checked by the "refusal" case in
  // RecordedStreamsUnderEveryFraming.
  EXPECT_EQ(r.message.content,
            std::vector<ContentBlock>{ContentBlock::Text{"I'm sorry, I can't help with that."}});
  EXPECT_EQ(r.stop_reason, "stop");
}

// Tool arguments are plain JSON values: a key given twice keeps the last,
// whole and streamed.
TEST_F(OpenAiClientTest, RepeatedKeysInArgumentsKeepTheLast) {
  std::string whole(transcripts::completion_tool_calls());
  const std::string_view paris = R"({\"city\":\"Paris\"})";
  // The arguments sit inside a JSON string on the wire, so their quotes are escaped and the raw
  // literals keep the backslashes. If the transcript changes and the text is no longer found,
  // `replace` throws out_of_range, so the test fails instead of passing on unmodified data.
  whole.replace(whole.find(paris), paris.size(), R"({\"city\":\"Rome\",\"city\":\"Paris\"})");
  std::string streamed(transcripts::stream_tool_calls());
  const std::string_view last_piece = R"(main.rs\"})";
  // Only the closing fragment is changed. Joined with the fragments before it, the arguments
  // become {"path": "src/main.rs", "path": "lib.rs"}, so the repeated key only shows once the
  // pieces are assembled, and the last value "lib.rs" wins.
  streamed.replace(streamed.find(last_piece), last_piece.size(), R"(main.rs\", \"path\": \"lib.rs\"})");
  server_.answer({OpenAiFixture::completion(whole), OpenAiFixture::stream(streamed)});
  EXPECT_EQ(complete().tool_calls().at(0).arguments, json::parse(R"({"city":"Paris"})"));
  const Received r = stream();
  ASSERT_NE(r.done(), nullptr);
  EXPECT_EQ(r.done()->tool_calls().at(0).arguments, json::parse(R"({"path":"lib.rs"})"));
}

TEST_F(OpenAiClientTest, BadRequestFailsAtOnce) {
  // One scripted answer serves both calls below. The request count rising from 1 to 2, with no
  // time passing on the clock, shows that neither call retried.
  server_.answer({OpenAiFixture::error(400, transcripts::error_invalid_request())});
  EXPECT_EQ(failure(client_->complete(prompt(), std::nullopt, {})),
            "OpenAI API error at " + server_.completions_url() +
                " (400 Bad Request): " + std::string(transcripts::error_invalid_request()));
  EXPECT_EQ(server_.request_count(), 1u);
  // The streamed call fails while it is being opened, with the same message as the plain one,
  // instead of handing back a receiver that delivers an error event.
  EXPECT_EQ(failure(client_->complete_streaming(prompt(), std::nullopt, {}, {})),
            "OpenAI API error at " + server_.completions_url() +
                " (400 Bad Request): " + std::string(transcripts::error_invalid_request()));
  EXPECT_EQ(server_.request_count(), 2u);
  EXPECT_EQ(waited(), 0ns);
}

TEST_F(OpenAiClientTest, RateLimitedTwiceThenAnswered) {
  server_.answer({OpenAiFixture::error(429, transcripts::error_rate_limit()),
                  OpenAiFixture::error(429, transcripts::error_rate_limit()),
                  OpenAiFixture::completion(transcripts::completion_text())});
  EXPECT_EQ(complete().text(), "Hello! How can I help?");
  EXPECT_EQ(server_.request_count(), 3u);
  EXPECT_EQ(messages(log::Level::Warn).size(), 2u);
  EXPECT_EQ(messages(log::Level::Info),
            std::vector<std::string>{"LLM API request succeeded after 2 retries"});
  // The whole-answer transport reports no Retry-After: about 1 s, then 2 s.
  EXPECT_GE(waited(), 2250ms);
  EXPECT_LE(waited(), 3750ms);
}

TEST_F(OpenAiClientTest, RetriesUsedUpAndUnreadableAnswers) {
  retry::RetryConfig policy;
  // Counts retries after the first try, so 1 means two attempts, as the expected message says.
  policy.max_retries = 1;
  client_->set_retry_config(policy);
  server_.answer({OpenAiFixture::error(503, "busy")});
  EXPECT_EQ(failure(client_->complete(prompt(), std::nullopt, {})),
            "LLM API request failed after 2 attempts. Last status: 503 Service Unavailable Body: busy");

  // With both faults present, the missing `usage` is reported and not the empty `choices`. The
  // next answer adds an empty `usage` object, which is accepted, and only then does "No choices"
  // come up.
  server_.answer({OpenAiFixture::completion(R"({"choices":[]})")});
  EXPECT_EQ(failure(client_->complete(prompt(), std::nullopt, {})),
            "Failed to parse OpenAI response: missing field `usage`");
  server_.answer({OpenAiFixture::completion(R"({"choices":[],"usage":{}})")});
  EXPECT_EQ(failure(client_->complete(prompt(), std::nullopt, {})), "No choices");
}

TEST_F(OpenAiClientTest, PlainCallDoesNotRetryTransportFailures) {
  // Points the client at a local port taken from `free_port`, where the connection is expected to
  // fail before any HTTP status exists. A plain call reports that at once, with one error and no
  // retry warning. The streamed call treats the same failure differently, see
  // StreamTransportFailuresAreRetriedAsServiceUnavailable.
  client_->with_base_url("http://127.0.0.1:" + std::to_string(testing::free_port()));
  const std::string error = failure(client_->complete(prompt(), std::nullopt, {}));
  EXPECT_TRUE(error.starts_with("Failed to send request to ")) << error;
  EXPECT_TRUE(messages(log::Level::Warn).empty());
  const auto errors = messages(log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("HTTP error: Failed to send request to ")) << errors[0];
}

TEST_F(OpenAiClientTest, ConcurrentCallsOnOneClient) {
  server_.answer({OpenAiFixture::completion(transcripts::completion_text())});
  const std::vector<Message> hello = prompt();  // lent to both spawned calls, so it outlives them
  // The client is a parameter, so the coroutine frame holds its own reference to it. `hello` is
  // captured by reference, and the lambda is a named local so that its captures outlive the run.
  auto both = [&hello](std::shared_ptr<OpenAiClient> client) -> asio::awaitable<std::string> {
    // Both calls are spawned before either is joined, so they can overlap. Awaiting the first
    // before spawning the second would make them run one after the other.
    auto a = async::spawn(client->complete(hello, std::nullopt, {}));
    auto b = async::spawn(client->complete(hello, std::nullopt, {}));
    const LlmResponse ra = co_await a.join();
    const LlmResponse rb = co_await b.join();
    co_return ra.text() + "|" + rb.text();
  };
  EXPECT_EQ(run(both(client_)), "Hello! How can I help?|Hello! How can I help?");
}

TEST_F(OpenAiClientTest, StreamYieldsDeltasAndDone) {
  // The numbers are byte offsets at which the body is split, regardless of where events begin and
  // end.
  server_.answer({OpenAiFixture::stream(transcripts::stream_text(), {100, 901, 1200})});
  telemetry::ScopedLlmUsageCapture usage;
  const Received r = stream();
  EXPECT_EQ(r.text(), transcripts::stream_text_answer());
  ASSERT_NE(r.done(), nullptr);
  EXPECT_EQ(r.done()->text(), transcripts::stream_text_answer());
  // The cached count here is a 0, which is distinct from the empty value expected when no count
  // was given.
  EXPECT_EQ(r.done()->usage, (TokenUsage{12, 6, 18, 0, std::nullopt}));
  EXPECT_EQ(r.done()->stop_reason, "stop");
  EXPECT_EQ(r.done()->meta->response_id, "chatcmpl-AxTrC0mJ3kq8Ys1bWn5Hd2Lp7Vz9e");
  EXPECT_TRUE(r.done()->meta->first_token_ms.has_value());
  EXPECT_EQ(usage.records().size(), 1u);
  const json::Value sent = server_.request_body(0);
  EXPECT_EQ(sent["stream"], true);
  // Asks the API to send usage within the stream, which it leaves out by default. Without this
  // option the token counts checked above would not arrive.
  EXPECT_EQ(sent["stream_options"], json::parse(R"({"include_usage":true})"));
}

TEST_F(OpenAiClientTest, StreamAnswerIsTheSameWhateverTheChunking) {
  const std::string_view wire = transcripts::stream_text();
  const std::string crlf = testing::crlf_framed(wire);
  // Cuts at every byte of the multi-byte characters, one byte per piece, and
  // CR LF framing.
  const std::size_t multibyte = wire.find("\xC5\x82");  // "ł"
  std::vector<Response> answers;
  // Twelve cuts, starting at the first byte of the two-byte "ł". The first falls just before the
  // character and the second between its two bytes, so a client that decoded each piece on its own
  // would corrupt the text.
  for (std::size_t cut = multibyte; cut < multibyte + 12; ++cut)
    answers.push_back(OpenAiFixture::stream(wire, {cut}));
  answers.push_back(OpenAiFixture::stream_bytewise(wire));
  answers.push_back(OpenAiFixture::stream_bytewise(crlf));
  answers.push_back(OpenAiFixture::stream(crlf, {1, 2, 3, 500}));
  // Taken before the vector is moved into the server: 12 cuts and 3 other framings make 15
  // streams. Each pass of the loop uses up one answer, so `i` in a failure message names the
  // framing.
  const std::size_t n = answers.size();
  server_.answer(std::move(answers));
  for (std::size_t i = 0; i < n; ++i) {
    const Received r = stream();
    EXPECT_EQ(r.text(), transcripts::stream_text_answer()) << i;
    ASSERT_NE(r.done(), nullptr) << i;
    EXPECT_EQ(r.done()->text(), transcripts::stream_text_answer()) << i;
  }
}

TEST_F(OpenAiClientTest, StreamedToolCallsAndReasoning) {
  server_.answer({OpenAiFixture::stream(transcripts::stream_tool_calls()),
                  OpenAiFixture::stream(transcripts::stream_reasoning())});
  const Received tools = stream();
  // Each input fragment names its call, and the fragments are passed on as they came, although one
  // alone is not valid JSON. For call_a, `{"pa`, `th": "src/` and `main.rs"}` join to {"path":
  // "src/main.rs"}, which is what the finished call must hold.
  const std::vector<StreamEvent> expected = {
      StreamEvent::ToolUseStart{"call_a", "read"},
      StreamEvent::ToolInputDelta{"{\"pa", "call_a"},
      StreamEvent::ToolInputDelta{"th\": \"src/", "call_a"},
      StreamEvent::ToolInputDelta{"main.rs\"}", "call_a"},
      StreamEvent::ToolUseStart{"call_b", "grep"},
      StreamEvent::ToolInputDelta{"{\"pattern\":", "call_b"},
      StreamEvent::ToolInputDelta{" \"fn main\"}", "call_b"},
  };
  // The extra event is the closing Done, which is examined separately through `done()`.
  ASSERT_EQ(tools.events.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(tools.events[i], expected[i]) << i;
  const auto calls = tools.done()->tool_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].arguments, json::parse(R"({"path":"src/main.rs"})"));
  EXPECT_EQ(calls[1].arguments, json::parse(R"({"pattern":"fn main"})"));
  EXPECT_EQ(tools.done()->usage.total_tokens, 62u);

  const Received reasoning = stream();
  ASSERT_NE(reasoning.done(), nullptr);
  // Reasoning is kept apart from the answer: it must not show up in the text.
  EXPECT_EQ(reasoning.done()->message.reasoning_content, "The user greets me.");
  EXPECT_EQ(reasoning.done()->text(), "Hi!");
}

// Recorded cases, each served whole, cut at random byte positions and with CR
// LF framing: every framing gives the same events.
TEST_F(OpenAiClientTest, RecordedStreamsUnderEveryFraming) {
  struct Case {
    const char* name;
    std::string_view transcript;
    std::function<void(const Received&)> check;
  };
  const Case cases[] = {
      {"error object, then [DONE]", transcripts::stream_error_object(),
       [&](const Received& r) {
         const std::string message =
             "The server had an error while processing your request. Sorry about that!";
         // The failure is the last event, so the [DONE] that follows on the wire adds nothing. No
         // warning is expected either, since an error reported by the server ends the stream
         // properly, unlike the broken connection in BrokenAndOddStreams.
         EXPECT_EQ(r.events, (std::vector<StreamEvent>{StreamEvent::TextDelta{"Par"},
                                                       StreamEvent::Failed{"server_error", message, true}}));
         EXPECT_EQ(messages(log::Level::Error),
                   std::vector<std::string>{"Stream error: server_error: " + message});
         EXPECT_TRUE(messages(log::Level::Warn).empty());
       }},
      {"refusal", transcripts::stream_refusal(),
       [&](const Received& r) {
         EXPECT_EQ(r.pieces(), (std::vector<StreamEvent>{StreamEvent::TextDelta{"I'm sorry, "},
                                                         StreamEvent::TextDelta{"I can't help with that."}}));
         ASSERT_NE(r.done(), nullptr);
         EXPECT_EQ(r.done()->text(), "I'm sorry, I can't help with that.");
         EXPECT_EQ(r.done()->usage, (TokenUsage{9, 7, 16, std::nullopt, std::nullopt}));
       }},
  };
  for (const auto& c : cases) {
    testing::check_every_framing(
        c.name, c.transcript,
        [&](testing::Response response) {
          // Runs once for each framing. The checks compare the complete list of errors, so
          // messages left from the previous framing would make them fail.
          sink_->clear();
          server_.answer({std::move(response)});
          return stream();
        },
        c.check);
  }
}

// Usage read at the end of a stream keeps the total_characters fallback: a
// whole JSON answer to a streamed call, and a last chunk without its "data:".
TEST_F(OpenAiClientTest, UsageAtTheEndOfAStream) {
  const std::string whole =
      answer_with(kStopChoice, R"({"prompt_tokens":5,"completion_tokens":3,"total_characters":42})");
  // The last chunk has neither its "data:" prefix nor a closing blank line, so it must be picked
  // up when the body ends. Its "k" completes "ok", and its zero total gives way to the 9
  // characters.
  const std::string bare_last =
      R"(data: {"choices":[{"index":0,"delta":{"content":"o"}}]})"
      "\n\n"
      R"({"choices":[{"index":0,"delta":{"content":"k"},"finish_reason":"stop"}],)"
      R"("usage":{"prompt_tokens":2,"completion_tokens":1,"total_tokens":0,"total_characters":9}})";
  server_.answer({OpenAiFixture::stream(whole), OpenAiFixture::stream(bare_last)});
  const Received folded = stream();
  ASSERT_NE(folded.done(), nullptr);
  EXPECT_EQ(folded.done()->text(), "ok");
  EXPECT_EQ(folded.done()->usage, (TokenUsage{5, 3, 42, std::nullopt, std::nullopt}));
  const Received bare = stream();
  ASSERT_NE(bare.done(), nullptr);
  EXPECT_EQ(bare.done()->text(), "ok");
  EXPECT_EQ(bare.done()->usage, (TokenUsage{2, 1, 9, std::nullopt, std::nullopt}));
}

TEST_F(OpenAiClientTest, StreamWaitsForRetryAfterThenSucceeds) {
  // The last argument is the Retry-After value in seconds, and "0.5" shows that fractions are
  // honoured. The 500 in the middle has none, so it falls back to computed back-off.
  server_.answer({OpenAiFixture::error(429, transcripts::error_rate_limit(), "2"),
                  OpenAiFixture::error(500, transcripts::error_server()),
                  OpenAiFixture::error(503, transcripts::error_server(), "0.5"),
                  OpenAiFixture::stream(transcripts::stream_text())});
  const Received r = stream();
  ASSERT_NE(r.done(), nullptr);
  EXPECT_EQ(server_.request_count(), 4u);
  // 2 s as demanded, about 2 s of back-off, then 0.5 s as demanded.
  EXPECT_GE(waited(), 2s + 1500ms + 500ms);
  EXPECT_LE(waited(), 2s + 2500ms + 500ms);
  const auto warns = messages(log::Level::Warn);
  ASSERT_EQ(warns.size(), 3u);
  EXPECT_EQ(warns[0], "LLM API request failed with 429 Too Many Requests (attempt 1/11), retrying in 2s");
  EXPECT_EQ(warns[2],
            "LLM API request failed with 503 Service Unavailable (attempt 3/11), retrying in 500ms");
}

TEST_F(OpenAiClientTest, StreamTransportFailuresAreRetriedAsServiceUnavailable) {
  retry::RetryConfig policy;
  policy.max_retries = 1;
  client_->set_retry_config(policy);
  const std::string base = "http://127.0.0.1:" + std::to_string(testing::free_port());
  client_->with_base_url(base);
  const std::string error = failure(client_->complete_streaming(prompt(), std::nullopt, {}, {}));
  // Nothing answered, so the 503 comes from the client, which wraps the network error as the body
  // of such a status and sends it through the normal retry path. Two attempts give one warning,
  // because the last failure is thrown instead.
  EXPECT_TRUE(
      error.starts_with("LLM API request failed after 2 attempts. Last status: 503 Service Unavailable "
                        "Body: network error: Failed to send streaming request to " +
                        base + "/v1/chat/completions"))
      << error;
  EXPECT_EQ(messages(log::Level::Warn).size(), 1u);
}

TEST_F(OpenAiClientTest, CancellationWhileTheRequestIsUnderWay) {
  auto gate = testing::Gate::make();
  Response held = OpenAiFixture::stream(transcripts::stream_text());
  held.hold = gate;
  server_.answer({held});
  async::CancellationToken cancel;
  const std::vector<Message> hello = prompt();  // lent to the spawned call, so it outlives it
  // Spawned rather than run, so that the test thread stays free to cancel. The token is copied
  // into the call, and cancelling the local one still reaches it.
  auto handle = rt_.spawn(client_->complete_streaming(hello, std::nullopt, {}, cancel));
  // Cancelling before the server has seen the request would test a different path. The held
  // response keeps the call waiting until then.
  ASSERT_TRUE(server_.server().wait_for_requests(1, 10s));
  cancel.cancel();
  try {
    rt_.block_on(handle.join());
    FAIL() << "the call was not cancelled";
  } catch (const nyx::Error& e) {
    EXPECT_STREQ(e.what(), "HTTP request cancelled");
  }
  // Opened only after the call has ended, so the error cannot be a side effect of the response
  // arriving. The count of 1 then shows that cancellation was not retried.
  gate->release();
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(OpenAiClientTest, CancellationMidStreamClosesWithoutDone) {
  auto gate = testing::Gate::make();
  const std::string first =
      "data: " + std::string(R"({"choices":[{"delta":{"content":"partial"}}]})") + "\n\n";
  server_.answer(
      {Response::streamed({piece(first), held_by(gate), piece("data: [DONE]\n\n")}, "text/event-stream")});
  async::CancellationToken cancel;
  auto work = [&]() -> asio::awaitable<Received> {
    std::vector<ToolDefinition> tools;
    StreamReceiver rx = co_await client_->complete_streaming(prompt(), std::nullopt, tools, cancel);
    Received r;
    auto event = co_await rx.recv();
    if (event) r.events.push_back(std::move(*event));
    // The first event has been read and the gate is still closed, so the loop below can end only
    // because of the cancellation, not because of [DONE]. The receiver must close without a Done
    // or Failed event.
    cancel.cancel();
    while (auto more = co_await rx.recv()) r.events.push_back(std::move(*more));
    co_return r;
  };
  const Received r = run(work());
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0], StreamEvent(StreamEvent::TextDelta{"partial"}));
  // Checked before the gate opens: the server must see the client drop the connection while the
  // body is still unfinished.
  EXPECT_TRUE(server_.server().wait_for_abandoned(1, 10s));
  gate->release();
}

TEST_F(OpenAiClientTest, DroppedReceiverEndsTheReader) {
  auto gate = testing::Gate::make();
  // The first text delta, then the body stops.
  const std::string_view wire = transcripts::stream_text();
  server_.answer(
      {Response::streamed({piece(wire.substr(0, wire.find("\"lo\""))), held_by(gate)}, "text/event-stream")});
  auto work = [&]() -> asio::awaitable<void> {
    std::vector<ToolDefinition> tools;
    // The receiver is local to the coroutine and no token is ever cancelled. Its destruction is
    // thus the only signal the background reader gets, and the reader must then drop the
    // connection although the body is stalled.
    StreamReceiver rx = co_await client_->complete_streaming(prompt(), std::nullopt, tools, {});
    co_await rx.recv();
  };  // the receiver goes here
  run(work());
  EXPECT_TRUE(server_.server().wait_for_abandoned(1, 10s));
  gate->release();
}

TEST_F(OpenAiClientTest, BrokenAndOddStreams) {
  const std::string_view wire = transcripts::stream_text();
  Response cut = OpenAiFixture::stream(wire, {400});
  // The connection breaks after this many bytes, so the event with "ld" is incomplete and its text
  // is discarded. What came before it, "Hello wor", has already been delivered.
  cut.cut_after = wire.find("\"ld\"");  // inside an event, before the finish reason
  server_.answer({cut, OpenAiFixture::stream(transcripts::completion_text()),
                  OpenAiFixture::stream(transcripts::error_server())});

  const Received broken = stream();
  EXPECT_EQ(broken.done(), nullptr);
  EXPECT_EQ(broken.text(), "Hello wor");
  const auto errors = messages(log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Stream error: ")) << errors[0];
  EXPECT_EQ(messages(log::Level::Warn),
            std::vector<std::string>{
                "OpenAI-compatible stream failed before terminal evidence; closing without Done"});
  // The last check compares the full list of warnings, so those from the broken stream must not
  // remain.
  sink_->clear();

  // A whole answer to a streamed call still completes.
  const Received whole = stream();
  ASSERT_NE(whole.done(), nullptr);
  EXPECT_EQ(whole.done()->text(), "Hello! How can I help?");
  sink_->clear();

  // An error object with status 200 is no answer.
  const Received error = stream();
  EXPECT_EQ(error.done(), nullptr);
  EXPECT_EQ(messages(log::Level::Warn),
            std::vector<std::string>{"OpenAI-compatible stream ended without any parseable events"});
}

TEST_F(OpenAiClientTest, ProxyFromTheEnvironmentCarriesBothKindsOfCall) {
  testing::LocalProxy proxy;
  // The client takes the proxy when it is built.
  auto proxied = [&] {
    // The variable is set only while the client is being built. The calls come after this scope
    // has ended, so they pass through the proxy only if the client kept the setting.
    testing::ScopedEnv env{{"HTTP_PROXY", proxy.url().c_str()}};
    return std::make_shared<OpenAiClient>("sk-test", "gpt-4o-mini");
  }();
  proxied->with_base_url(server_.base_url());
  // Replaces the fixture's client so that `complete` and `stream` use the proxied one. This client
  // has not been given the manual clock, so a retry here would not show in `waited`.
  client_ = proxied;

  server_.answer({OpenAiFixture::completion(transcripts::completion_text()),
                  OpenAiFixture::stream(transcripts::stream_text())});
  EXPECT_EQ(complete().text(), "Hello! How can I help?");
  EXPECT_NE(stream().done(), nullptr);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The "via" header is the mark of a request that passed through a proxy. Without this check the
  // test would also succeed if the client connected directly.
  for (const auto& r : requests) EXPECT_TRUE(r.header("via").has_value()) << "not proxied";
}

}  // namespace
}  // namespace nyx::llm::openai
