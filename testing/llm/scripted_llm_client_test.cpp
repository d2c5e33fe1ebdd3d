/*
 * Exercises the scripted client through its public calls: reply order, recorded arguments, errors,
 * streamed answers, broken and held streams, and hanging calls. Each test pushes its replies first
 * and then runs a coroutine to completion on the fixture's runtime. The coroutines hand their
 * results back, so most expectations run on the test thread after the work is over. Two helpers do
 * the shared work, one collecting a stream until it closes and one turning a failure into its
 * message.
 */
#include "testing/llm/scripted_llm_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "base/json/parser.hpp"

namespace nyx::testing {
namespace {

using llm::StreamEvent;
using Reply = ScriptedLlmClient::Reply;

// Everything a stream delivers until its channel closes.
boost::asio::awaitable<std::vector<StreamEvent>> drain(llm::StreamReceiver rx) {
  std::vector<StreamEvent> out;
  while (auto e = co_await rx.recv()) out.push_back(std::move(*e));
  co_return out;
}

// Reports a failure as text, so one comparison checks both that the call failed and why. A call
// that succeeds gives "(no error)", which then shows up in the mismatch.
std::string error_of(async::Runtime& rt, boost::asio::awaitable<void> work) {
  try {
    rt.block_on(std::move(work));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

class ScriptedLlmClientTest : public ::testing::Test {
 protected:
  async::Runtime rt{{.worker_threads = 2}};
  // Shared ownership lets each test pass the client as a coroutine parameter. Parameters are
  // copied into the coroutine frame, whereas captures would stay in the lambda object.
  std::shared_ptr<ScriptedLlmClient> llm = std::make_shared<ScriptedLlmClient>();
};

TEST_F(ScriptedLlmClientTest, AnswersInOrderAndRecordsTheCalls) {
  // Two replies for two calls of different kinds, which shows that plain and structured calls draw
  // on one script.
  llm->push_text("first").push_text("second");
  llm::ToolDefinition read{"read", "Read a file", json::parse(R"({"type":"object"})")};

  auto texts = rt.block_on([](std::shared_ptr<ScriptedLlmClient> c,
                              llm::ToolDefinition tool) -> boost::asio::awaitable<std::vector<std::string>> {
    // Named arguments: GCC 12 cannot keep a braced list temporary in a coroutine frame.
    std::vector<llm::Message> hi{llm::Message::user("hi")};
    std::vector<llm::Message> json_please{llm::Message::user("json")};
    std::vector<llm::ToolDefinition> tools{tool};
    std::string system = "be brief";
    llm::structured::StructuredDirective directive{std::string("emit"),
                                                   llm::structured::ResponseFormat::JsonObject{}};
    auto a = co_await c->complete(hi, system, tools);
    auto b = co_await c->complete_structured(json_please, std::nullopt, {}, directive);
    co_return std::vector<std::string>{a.text(), b.text()};
  }(llm, read));

  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second"}));
  auto calls = llm->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, ScriptedLlmClient::CallKind::Complete);
  EXPECT_EQ(calls[0].messages, std::vector<llm::Message>{llm::Message::user("hi")});
  EXPECT_EQ(calls[0].system_prompt, "be brief");
  EXPECT_EQ(calls[0].tools, std::vector<llm::ToolDefinition>{read});
  // A plain call has no directive to record, so the field stays empty; the structured call below
  // must carry its own.
  EXPECT_EQ(calls[0].directive, std::nullopt);
  EXPECT_EQ(calls[1].kind, ScriptedLlmClient::CallKind::CompleteStructured);
  ASSERT_TRUE(calls[1].directive.has_value());
  EXPECT_EQ(calls[1].directive->tool_choice, "emit");
  EXPECT_EQ(llm->remaining(), 0u);
}

// The script holds a single error. The plain call uses it up and the streaming call then finds
// nothing, so its message says "call 2": calls that failed are numbered too.
TEST_F(ScriptedLlmClientTest, ErrorsAndAnEmptyScriptFailTheCall) {
  llm->push_error("LLM API error 400: bad request");
  EXPECT_EQ(error_of(rt,
                     [](auto c) -> boost::asio::awaitable<void> {
                       co_await c->complete({}, std::nullopt, {});
                     }(llm)),
            "LLM API error 400: bad request");
  EXPECT_EQ(error_of(rt,
                     [](auto c) -> boost::asio::awaitable<void> {
                       // The failure comes from awaiting the call itself, before there is any
                       // receiver to read from.
                       co_await c->complete_streaming({}, std::nullopt, {}, async::CancellationToken());
                     }(llm)),
            "scripted LLM client has no reply for call 2");
  EXPECT_EQ(llm->call_count(), 2u);
}

TEST_F(ScriptedLlmClientTest, AnswerIsStreamedAsPiecesThenDone) {
  // One text block and one tool call, with reasoning added below, so that every kind of event a
  // plain answer can turn into appears in the stream.
  auto response = ScriptedLlmClient::text_response("Hello", {{"c1", "read", json::parse(R"({"path":"a"})")}});
  response.message.reasoning_content = "think";
  llm->push_response(response);

  auto items = rt.block_on([](auto c) -> boost::asio::awaitable<std::vector<StreamEvent>> {
    co_return co_await drain(
        co_await c->complete_streaming({}, std::nullopt, {}, async::CancellationToken()));
  }(llm));

  // The order is part of the check: reasoning first, then the content blocks in message order,
  // then Done with the whole response. The tool input must come back as compact JSON.
  EXPECT_EQ(items, (std::vector<StreamEvent>{
                       StreamEvent::ReasoningDelta{"think"},
                       StreamEvent::TextDelta{"Hello"},
                       StreamEvent::ToolUseStart{"c1", "read"},
                       StreamEvent::ToolInputDelta{R"({"path":"a"})", "c1"},
                       StreamEvent::Done{response},
                   }));
  // Set by `text_response` because the answer contains a tool call.
  EXPECT_EQ(response.stop_reason, "tool_calls");
}

TEST_F(ScriptedLlmClientTest, CannedAndBrokenStreams) {
  auto done = ScriptedLlmClient::text_response("Hello");
  llm->push(
      Reply::stream({StreamEvent::TextDelta{"Hel"}, StreamEvent::TextDelta{"lo"}, StreamEvent::Done{done}}));
  // Built with a Done on purpose, to show that `broken_stream` takes it out.
  llm->push(Reply::broken_stream({StreamEvent::TextDelta{"Hel"}, StreamEvent::Done{done}}));
  // A plain call served by a canned stream takes its Done.
  llm->push(Reply::stream({StreamEvent::TextDelta{"x"}, StreamEvent::Done{done}}));

  auto [whole, broken, plain] = rt.block_on(
      [](auto c) -> boost::asio::awaitable<
                     std::tuple<std::vector<StreamEvent>, std::vector<StreamEvent>, llm::LlmResponse>> {
        auto a =
            co_await drain(co_await c->complete_streaming({}, std::nullopt, {}, async::CancellationToken()));
        auto b = co_await drain(
            co_await c->complete_streaming_structured({}, std::nullopt, {}, {}, async::CancellationToken()));
        auto p = co_await c->complete({}, std::nullopt, {});
        co_return std::tuple{std::move(a), std::move(b), std::move(p)};
      }(llm));

  ASSERT_EQ(whole.size(), 3u);
  EXPECT_NE(whole.back().get_if<StreamEvent::Done>(), nullptr);
  // Only the delta is left, and draining still finishes because the channel closes after it.
  EXPECT_EQ(broken, std::vector<StreamEvent>{StreamEvent::TextDelta{"Hel"}});
  // The plain call skips the "x" delta and returns the response inside Done.
  EXPECT_EQ(plain, done);
}

TEST_F(ScriptedLlmClientTest, HeldStreamEndsWithoutDoneOnCancel) {
  // Without the hold, the channel would close right after "partial" and the test would pass
  // without depending on the cancel.
  llm->push(
      Reply::stream({StreamEvent::TextDelta{"partial"}}, ScriptedLlmClient::StreamEnd::HoldUntilCancelled));
  async::CancellationToken token;

  auto items =
      rt.block_on([](auto c, async::CancellationToken t) -> boost::asio::awaitable<std::vector<StreamEvent>> {
        auto rx = co_await c->complete_streaming({}, std::nullopt, {}, t);
        std::vector<StreamEvent> out;
        // Reading the first item before cancelling matters: a token that fires earlier could stop
        // the feed before "partial" is sent. The result is dereferenced unchecked, as the script
        // guarantees one item.
        out.push_back(std::move(*co_await rx.recv()));
        t.cancel();  // the stream is held open until now
        while (auto e = co_await rx.recv()) out.push_back(std::move(*e));
        co_return out;
      }(llm, token));

  // Cancelling closes the channel and adds no event, so the reader sees an ended stream with no
  // Done.
  EXPECT_EQ(items, std::vector<StreamEvent>{StreamEvent::TextDelta{"partial"}});
}

TEST_F(ScriptedLlmClientTest, HangingStreamedCallFailsWhenCancelled) {
  llm->push(Reply::hang());
  async::CancellationToken token;
  auto error = error_of(rt, [](auto c, async::CancellationToken t) -> boost::asio::awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    // Cancel from another task once the call is waiting.
    async::spawn(ex,
                 [](async::CancellationToken t) -> boost::asio::awaitable<void> {
                   t.cancel();
                   co_return;
                 }(t))
        .detach();
    co_await c->complete_streaming({}, std::nullopt, {}, t);
  }(llm, token));
  EXPECT_EQ(error, "HTTP request cancelled");
}

// A plain call has no token, so the timeout is the only thing that ends the wait. After 20 ms it
// gives up on the call and yields no value.
TEST_F(ScriptedLlmClientTest, HangingPlainCallIsAbandonedByTheCaller) {
  llm->push(Reply::hang());
  auto answered = rt.block_on([](auto c) -> boost::asio::awaitable<bool> {
    auto r = co_await async::with_timeout(std::chrono::milliseconds(20), c->complete({}, std::nullopt, {}));
    co_return r.has_value();
  }(llm));
  EXPECT_FALSE(answered);
  // The call was recorded before it began to wait, so abandoning it does not remove it.
  EXPECT_EQ(llm->call_count(), 1u);
}

TEST_F(ScriptedLlmClientTest, StructuredSupportAndFork) {
  EXPECT_EQ(llm->native_structured_support(), llm::StructuredSupport::Native);
  llm->set_structured_support(llm::StructuredSupport::Tools);
  EXPECT_EQ(llm->native_structured_support(), llm::StructuredSupport::Tools);
  // The scripted client does not override `fork_for_session`, so this pins down the inherited
  // behaviour: a null result, and no second client with a script of its own.
  EXPECT_EQ(llm->fork_for_session("s-1"), nullptr);
}

}  // namespace
}  // namespace nyx::testing
