/*
 * Runs StreamReader on wire bytes and checks the events, the final response and the warnings it
 * gives. The helpers wrap JSON in event framing, the fixture's run feeds the pieces and ends the
 * body as a caller would, and Result holds what came out. A manual clock and a capturing log sink
 * stand in for real time and real logging, so times and messages can be compared exactly. Some
 * tests spell out the expected events, while others run one body whole and again in pieces and
 * require the same outcome.
 */
#include "core/llm/openai/streaming/stream_reader.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "async/clock.hpp"
#include "base/json/parser.hpp"
#include "base/log.hpp"
#include "base/text/trim.hpp"
#include "core/telemetry/record_llm_usage.hpp"
#include "testing/llm/openai_transcripts.hpp"
#include "testing/llm/provider_fixture.hpp"

namespace nyx::llm::openai {
namespace {

using namespace std::chrono_literals;
namespace transcripts = nyx::testing::openai;

// The blank line at the end is what completes an event; without it the payload stays in the
// splitter.
std::string sse_data(std::string_view payload) { return "data: " + std::string(payload) + "\n\n"; }

// The text goes into the JSON as it stands, so quotes, backslashes and control characters must
// come in already escaped.
std::string delta_content(std::string_view text) {
  return sse_data(
      R"({"id":"c1","object":"chat.completion.chunk","model":"m-1","choices":[{"index":0,"delta":{"content":")" +
      std::string(text) + R"("},"finish_reason":null}]})");
}

// The delta is empty, so this sets the stop reason and gives out no event.
std::string finish(std::string_view reason) {
  return sse_data(R"({"choices":[{"index":0,"delta":{},"finish_reason":")" + std::string(reason) + R"("}]})");
}

const std::string kDone = "data: [DONE]\n\n";

// What a stream gave out, and whether it ended by itself ("[DONE]").
struct Result {
  std::vector<StreamEvent> events;
  // Holds what feed returned, so an error object on a data line sets it as well as the end marker.
  bool done_marker = false;

  // Joins the text pieces alone, which lets a test compare what was streamed with the text in
  // Done.
  std::string text() const {
    std::string out;
    for (const auto& e : events) {
      if (const auto* d = e.get_if<StreamEvent::TextDelta>()) out += d->text;
    }
    return out;
  }
  // Null unless Done is the last event. The pointer leads into `events`, so the Result must
  // outlive it.
  const LlmResponse* done() const {
    if (events.empty()) return nullptr;
    const auto* d = events.back().get_if<StreamEvent::Done>();
    return d ? &d->response : nullptr;
  }
  std::size_t count_done() const {
    std::size_t n = 0;
    for (const auto& e : events) n += e.get_if<StreamEvent::Done>() != nullptr;
    return n;
  }
};

class StreamReaderTest : public ::testing::Test {
 protected:
  // The start time is the clock's present reading, so elapsed times count from the moment the
  // reader is made.
  StreamReader make_reader() {
    return StreamReader(
        StreamContext{"openai", "gpt-test", "http://h/v1/chat/completions", clock_, clock_->now()});
  }

  // Feeds the pieces in turn, then the end of the body unless "[DONE]" came.
  Result run(const std::vector<std::string_view>& pieces, bool failed = false) {
    StreamReader reader = make_reader();
    Result r;
    for (std::string_view piece : pieces) {
      if (reader.feed(piece, r.events)) {
        r.done_marker = true;
        return r;
      }
    }
    reader.finish(failed, r.events);
    return r;
  }
  // For a body in one piece; a braced list of pieces goes to the overload above.
  Result run(std::string_view wire, bool failed = false) {
    return run(std::vector<std::string_view>{wire}, failed);
  }

  // Covers everything logged since the fixture was set up or the sink was last cleared, other
  // levels left out.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& e : sink_->events()) {
      if (e.level == log::Level::Warn) out.push_back(e.message);
    }
    return out;
  }

  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  // Must stay above scoped_, which is built from it: members are set up in the order they are
  // declared.
  std::shared_ptr<log::CaptureSink> sink_ = std::make_shared<log::CaptureSink>();
  log::ScopedSink scoped_{sink_};
};

TEST_F(StreamReaderTest, TextDeltasThenDoneWithTheWholeAnswer) {
  // Has to exist before the run, because usage is recorded while the answer is finalised.
  telemetry::ScopedLlmUsageCapture usage;
  const Result r =
      run(delta_content("Hel") + delta_content("lo") + finish("stop") + kDone + delta_content("late"));
  EXPECT_TRUE(r.done_marker);
  // Two text pieces and Done; the finish chunk adds no event of its own.
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_EQ(r.events[0], StreamEvent(StreamEvent::TextDelta{"Hel"}));
  EXPECT_EQ(r.events[1], StreamEvent(StreamEvent::TextDelta{"lo"}));
  const LlmResponse* done = r.done();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->text(), "Hello");
  EXPECT_EQ(done->message.role, "assistant");
  EXPECT_EQ(done->stop_reason, "stop");
  ASSERT_TRUE(done->meta);
  EXPECT_EQ(done->meta->provider, "openai");
  EXPECT_EQ(done->meta->request_model, "gpt-test");
  EXPECT_EQ(done->meta->request_url, "http://h/v1/chat/completions");
  // Id, model and object come from the text chunks. The finish chunk has none of them and must not
  // wipe them.
  EXPECT_EQ(done->meta->response_id, "c1");
  EXPECT_EQ(done->meta->response_model, "m-1");
  EXPECT_EQ(done->meta->response_object, "chat.completion.chunk");
  // One record is made although this stream carried no usage.
  EXPECT_EQ(usage.records().size(), 1u);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(StreamReaderTest, RepeatedPiecesAreKeptUnlessTheProviderResendsTheWholeText) {
  // Incremental: a piece equal to the end of the text is real output.
  Result r = run(delta_content("100") + delta_content("0") + delta_content("ha") + delta_content("ha") +
                 finish("stop") + kDone);
  ASSERT_NE(r.done(), nullptr);
  // A second "ha" equals the end of the text so far, yet it is a new piece and must be appended.
  EXPECT_EQ(r.done()->text(), "1000haha");
  EXPECT_EQ(r.text(), "1000haha");

  // Cumulative: the provider repeats the text so far.
  r = run(delta_content("He") + delta_content("Hello") + delta_content("Hello") + finish("stop") + kDone);
  ASSERT_NE(r.done(), nullptr);
  // The third chunk repeats the whole text and adds nothing, which leaves "He", "llo" and Done.
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_EQ(r.events[0], StreamEvent(StreamEvent::TextDelta{"He"}));
  EXPECT_EQ(r.events[1], StreamEvent(StreamEvent::TextDelta{"llo"}));
  EXPECT_EQ(r.done()->text(), "Hello");
}

TEST_F(StreamReaderTest, DoneMarkerWithoutBlank) {
  const Result r = run(delta_content("x") + "data:[DONE]\n\n");
  EXPECT_TRUE(r.done_marker);
  ASSERT_NE(r.done(), nullptr);
  // The end marker alone is enough for Done, and the stop reason then stays unset.
  EXPECT_EQ(r.done()->stop_reason, std::nullopt);
}

TEST_F(StreamReaderTest, SameAnswerWhateverTheChunking) {
  for (std::string_view wire : {transcripts::stream_text(), transcripts::stream_tool_calls()}) {
    const Result whole = run(wire);
    ASSERT_NE(whole.done(), nullptr);
    // Tries every cut, both ends included, so an empty first or last piece must do no harm either.
    for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
      const Result split = run({wire.substr(0, cut), wire.substr(cut)});
      ASSERT_EQ(split.events.size(), whole.events.size()) << "cut at " << cut;
      EXPECT_EQ(split.text(), whole.text()) << "cut at " << cut;
      ASSERT_NE(split.done(), nullptr) << "cut at " << cut;
      EXPECT_EQ(split.done()->message, whole.done()->message) << "cut at " << cut;
    }
    std::vector<std::string_view> bytes;
    // One byte at a time splits every line ending, prefix and multi-byte character there is in the
    // transcript.
    for (std::size_t i = 0; i < wire.size(); ++i) bytes.push_back(wire.substr(i, 1));
    const Result bytewise = run(bytes);
    ASSERT_NE(bytewise.done(), nullptr);
    EXPECT_EQ(bytewise.done()->message, whole.done()->message);
  }
  EXPECT_EQ(run(transcripts::stream_text()).done()->text(), transcripts::stream_text_answer());
  EXPECT_EQ(run(transcripts::stream_text()).text(), transcripts::stream_text_answer());
}

TEST_F(StreamReaderTest, CarriageReturnFramingIsUnderstood) {
  const std::string lf = delta_content("Hel") + delta_content("lo") + finish("stop") + kDone;
  std::string cr = lf;
  // A lone carriage return is a valid line ending in the event stream format, as are CRLF and a
  // lone line feed.
  for (char& c : cr) c = c == '\n' ? '\r' : c;
  for (const std::string& wire : {testing::crlf_framed(lf), cr}) {
    const Result r = run(wire);
    EXPECT_TRUE(r.done_marker);
    ASSERT_NE(r.done(), nullptr);
    EXPECT_EQ(r.done()->text(), "Hello");
  }
  const Result whole = run(testing::crlf_framed(transcripts::stream_text()));
  ASSERT_NE(whole.done(), nullptr);
  EXPECT_EQ(whole.done()->text(), transcripts::stream_text_answer());
}

// E2 98 starts a three-byte character, but the next piece goes on with a quote. The two stray
// bytes become one U+FFFD, written EF BF BD, and the JSON around them still reads.
TEST_F(StreamReaderTest, InvalidBytesBecomeReplacementCharacters) {
  const Result r =
      run({"data: {\"choices\":[{\"delta\":{\"content\":\"a\xE2\x98", "\"}}]}\n\n" + finish("stop") + kDone});
  ASSERT_NE(r.done(), nullptr);
  EXPECT_EQ(r.done()->text(), "a\xEF\xBF\xBD");
}

// The last event has no blank line after it, so its finish reason must not count and the stream
// closes without Done.
TEST_F(StreamReaderTest, IncompleteLastEventIsNotProcessed) {
  const Result r =
      run(delta_content("Hi") + "data: " + R"({"choices":[{"delta":{},"finish_reason":"stop"}]})");
  EXPECT_EQ(r.done(), nullptr);
  EXPECT_EQ(r.text(), "Hi");
  EXPECT_EQ(warnings(),
            std::vector<std::string>{
                "OpenAI-compatible stream reached EOF before terminal evidence; closing without Done"});
}

TEST_F(StreamReaderTest, ToolCallStartsOnceIdAndNameAreKnown) {
  const std::string wire =
      sse_data(
          R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"read"}}]}}]})") +
      sse_data(
          R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"path\":"}}]}}]})") +
      sse_data(
          R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"a.txt\"}"}}]}}]})") +
      finish("tool_calls") + kDone;
  const Result r = run(wire);
  // The first delta has id and name but no arguments, so it gives the start alone. Each of the
  // other two gives one input piece, and Done is the fourth event.
  ASSERT_EQ(r.events.size(), 4u);
  EXPECT_EQ(r.events[0], StreamEvent(StreamEvent::ToolUseStart{"c1", "read"}));
  EXPECT_EQ(r.events[1], StreamEvent(StreamEvent::ToolInputDelta{"{\"path\":", "c1"}));
  EXPECT_EQ(r.events[2], StreamEvent(StreamEvent::ToolInputDelta{"\"a.txt\"}", "c1"}));
  const auto calls = r.done()->tool_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].id, "c1");
  EXPECT_EQ(calls[0].name, "read");
  // The pieces are parsed once joined; neither is valid JSON by itself.
  EXPECT_EQ(calls[0].arguments, json::parse(R"({"path":"a.txt"})"));
}

TEST_F(StreamReaderTest, ArgumentsBeforeTheNameAreSentWithTheStart) {
  const std::string wire =
      sse_data(
          R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"arguments":"{\"a\":"}}]}}]})") +
      sse_data(
          R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"edit","arguments":"1}"}}]}}]})") +
      finish("tool_calls") + kDone;
  const Result r = run(wire);
  // The first delta gives no event, as the name is still missing. The second brings it, and the
  // start is followed by one piece holding both fragments.
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_EQ(r.events[0], StreamEvent(StreamEvent::ToolUseStart{"c1", "edit"}));
  EXPECT_EQ(r.events[1], StreamEvent(StreamEvent::ToolInputDelta{"{\"a\":1}", "c1"}));
}

TEST_F(StreamReaderTest, ToolCallsComeOutInIndexOrder) {
  const std::string wire =
      sse_data(
          R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"second","function":{"name":"b","arguments":"{}"}}]}}]})") +
      sse_data(
          R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"first","function":{"name":"a","arguments":""}}]}}]})") +
      finish("tool_calls") + kDone;
  // Index 1 arrives before index 0, and the final answer still lists index 0 first.
  const auto calls = run(wire).done()->tool_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].id, "first");
  EXPECT_EQ(calls[0].arguments, json::Value::object());  // blank arguments
  EXPECT_EQ(calls[1].id, "second");
}

// Three lines in the middle cannot be read as chunks: one lacks "choices", one is not JSON and one
// has a tool call without an index. Each is passed over without ending the stream or leaving
// anything behind.
TEST_F(StreamReaderTest, UsageChunkAndChunksThatDoNotRead) {
  const std::string wire =
      delta_content("ok") +
      sse_data(
          R"({"usage":{"prompt_tokens":99,"completion_tokens":99,"total_tokens":198}})") +  // no "choices"
      sse_data("not json") +
      sse_data(R"({"choices":[{"delta":{"tool_calls":[{"id":"no-index"}]}}]})") + finish("stop") +
      sse_data(
          R"({"choices":[],"usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":0,"total_characters":15,"prompt_tokens_details":{"cached_tokens":3}}})") +
      kDone;
  const Result r = run(wire);
  ASSERT_NE(r.done(), nullptr);
  // The 99 of the unreadable chunk must not show up here.
  EXPECT_EQ(r.done()->usage.prompt_tokens, 10u);
  EXPECT_EQ(r.done()->usage.completion_tokens, 5u);
  // The wire gives a total of 0, and the sum 10 + 5 takes its place.
  EXPECT_EQ(r.done()->usage.total_tokens, 15u);
  EXPECT_EQ(r.done()->usage.cache_read_tokens, 3u);
  EXPECT_EQ(r.done()->usage.cache_write_tokens, std::nullopt);
  // The text piece and Done: neither the skipped lines nor the usage chunk give events.
  EXPECT_EQ(r.events.size(), 2u);
}

TEST_F(StreamReaderTest, EndWithoutDoneMarker) {
  // A finish reason was seen: the answer is finalised.
  Result r = run(delta_content("Hi") + finish("stop"));
  ASSERT_NE(r.done(), nullptr);
  EXPECT_EQ(r.done()->text(), "Hi");
  EXPECT_EQ(warnings(), std::vector<std::string>{"OpenAI-compatible stream ended without [DONE] after finish "
                                                 "reason; finalizing buffered response"});
  ASSERT_NE(sink_->events().back().field("provider"), nullptr);
  EXPECT_EQ(log::field_text(*sink_->events().back().field("provider")), "openai");
  // The sink gathers over the whole test, so it is emptied before each new run to keep the
  // expected lists exact.
  sink_->clear();

  // No finish reason: no Done.
  r = run(delta_content("Hi"));
  EXPECT_EQ(r.done(), nullptr);
  EXPECT_EQ(warnings(),
            std::vector<std::string>{
                "OpenAI-compatible stream reached EOF before terminal evidence; closing without Done"});
  sink_->clear();

  // Same body as before, but ended by an error: the outcome is the same and the warning differs.
  r = run(delta_content("Hi"), /*failed=*/true);
  EXPECT_EQ(r.done(), nullptr);
  EXPECT_EQ(warnings(),
            std::vector<std::string>{
                "OpenAI-compatible stream failed before terminal evidence; closing without Done"});
}

// The body is one plain JSON response without event framing, so it is still unread when the body
// ends and is taken up by finish.
TEST_F(StreamReaderTest, WholeAnswerOnAStreamedCall) {
  const Result r = run(transcripts::completion_tool_calls());
  ASSERT_EQ(r.events.size(), 1u);  // no piece events, only Done
  const LlmResponse* done = r.done();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->stop_reason, "tool_calls");
  const auto calls = done->tool_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "get_weather");
  EXPECT_EQ(calls[1].arguments, json::parse(R"({"zone":"CET"})"));
  EXPECT_EQ(done->usage.total_tokens, 129u);
  EXPECT_EQ(done->meta->response_object, "chat.completion");
  EXPECT_EQ(warnings(), std::vector<std::string>{"OpenAI-compatible stream ended without [DONE] after finish "
                                                 "reason; finalizing buffered response"});

  const Result text = run(transcripts::completion_text());
  ASSERT_NE(text.done(), nullptr);
  EXPECT_EQ(text.done()->text(), "Hello! How can I help?");
  // Log probabilities are taken from a whole response too.
  EXPECT_EQ(text.done()->logprobs.size(), 2u);
}

// An error object outside a data line is not seen by process_event. It ends up as the unread rest
// at the end, so there is a warning with that text and no failure event.
TEST_F(StreamReaderTest, ErrorObjectOnAStreamedCall) {
  const std::string body(transcripts::error_server());
  const Result r = run(body);
  EXPECT_EQ(r.done(), nullptr);
  const auto events = sink_->events();
  // Exactly one log entry: the error entry made for a failed stream must not be there.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "OpenAI-compatible stream ended without any parseable events");
  ASSERT_NE(events[0].field("trailing"), nullptr);
  // The rest is trimmed first and then cut to 400 characters.
  EXPECT_EQ(log::field_text(*events[0].field("trailing")), std::string(text::trim(body)).substr(0, 400));
  EXPECT_EQ(log::field_text(*events[0].field("model")), "gpt-test");
}

TEST_F(StreamReaderTest, FoldedToolCallsDoNotOverwriteStreamedOnes) {
  // A streamed call at index 1, then a remainder that reads only as a whole
  // answer (its "delta" is no delta object), folded in at the end.
  const std::string wire =
      sse_data(
          R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"streamed","function":{"name":"a","arguments":"{}"}}]}}]})") +
      R"({"choices":[{"delta":5,"message":{"tool_calls":[{"id":"folded","function":{"name":"b","arguments":"{}"}}]},"finish_reason":"tool_calls"}],"usage":{}})";
  const Result r = run(wire);
  ASSERT_NE(r.done(), nullptr);
  const auto calls = r.done()->tool_calls();
  ASSERT_EQ(calls.size(), 2u);
  // The streamed call holds key 1 and the folded one gets key 2, so both survive, in this order.
  EXPECT_EQ(calls[0].id, "streamed");
  EXPECT_EQ(calls[1].id, "folded");
}

TEST_F(StreamReaderTest, ReasoningAndCompleteMessages) {
  Result r = run(transcripts::stream_reasoning());
  ASSERT_NE(r.done(), nullptr);
  EXPECT_EQ(r.done()->message.reasoning_content, "The user greets me.");
  EXPECT_EQ(r.done()->text(), "Hi!");
  // Reasoning goes out as its own kind of event and is kept apart from the answer's text.
  EXPECT_EQ(r.events[0], StreamEvent(StreamEvent::ReasoningDelta{"The user "}));

  // A complete message after the deltas repeats them: nothing is doubled.
  const std::string wire =
      sse_data(R"({"choices":[{"delta":{"reasoning_content":"think","content":"Hi"}}]})") +
      sse_data(
          R"({"choices":[{"message":{"reasoning_content":"think","content":"Hi there"},"finish_reason":"stop"}]})") +
      kDone;
  r = run(wire);
  ASSERT_NE(r.done(), nullptr);
  EXPECT_EQ(r.done()->message.reasoning_content, "think");
  EXPECT_EQ(r.done()->text(), "Hi");  // content of a message counts only while the text is empty
  // Both pieces of the first chunk and Done; the complete message adds none.
  EXPECT_EQ(r.events.size(), 3u);
}

TEST_F(StreamReaderTest, FirstTokenTimeAndLogprobs) {
  StreamReader reader = make_reader();
  std::vector<StreamEvent> out;
  // The clock reads 5 ms at the first chunk, 25 ms at the second and 125 ms at the end. The first
  // carries a role and no text, so it does not count as a token.
  clock_->advance(5ms);
  reader.feed(sse_data(R"({"id":"a","choices":[{"delta":{"role":"assistant"}}]})"), out);
  clock_->advance(20ms);
  reader.feed(
      sse_data(
          R"({"id":"b","choices":[{"delta":{"content":""},"logprobs":{"content":[{"token":"x","logprob":-1.5,"bytes":[120]}]}}]})"),
      out);
  clock_->advance(100ms);
  reader.feed(delta_content("x") + finish("stop"), out);
  // The finish reason alone did not end the answer; the marker does, and it puts Done last in
  // `out`.
  ASSERT_TRUE(reader.feed(kDone, out));
  const LlmResponse& done = out.back().get_if<StreamEvent::Done>()->response;
  EXPECT_EQ(done.meta->first_token_ms, 25u);  // the empty content counts
  // 5 + 20 + 100, counted from the making of the reader.
  EXPECT_EQ(done.meta->duration_ms, 125u);
  EXPECT_EQ(done.meta->response_id, "a");  // the first id seen
  ASSERT_EQ(done.logprobs.size(), 1u);
  EXPECT_EQ(done.logprobs[0].token, "x");
  EXPECT_EQ(done.logprobs[0].logprob, -1.5);
  EXPECT_EQ(done.logprobs[0].bytes, std::vector<std::uint8_t>{120});
  // Reasoning that was never sent is absent, not an empty string.
  EXPECT_EQ(done.message.reasoning_content, std::nullopt);
}

// Bodies assembled at random from pieces of the wire format, cut at random:
// the cut never changes what comes out.
TEST_F(StreamReaderTest, RandomBodiesGiveTheSameEventsWhereverTheyAreCut) {
  // Valid pieces are mixed with broken ones on purpose: prefixes without payload, JSON cut short,
  // and bytes such as E2 98 and 83 that form a character when they happen to meet.
  const std::vector<std::string> parts = {
      "data:",
      "data: ",
      "[DONE]",
      "\n",
      "\r",
      "\r\n",
      "\n\n",
      "event: x\n",
      ": comment\n",
      R"({"choices":[{"delta":{"content":"a\u00e9"}}]})",
      R"({"choices":[{"delta":{"reasoning_content":"r"}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"n","arguments":"{\"a\""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":":1}"}}]}}]})",
      R"({"choices":[{"delta":{},"finish_reason":"stop"}]})",
      R"({"choices":[{"message":{"content":"whole","tool_calls":[{"id":"m","function":{"name":"x","arguments":""}}]}}]})",
      R"({"choices":[],"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}})",
      R"({"choices":[{"delta":5}],"usage":{}})",
      "{\"choices\":[",
      "\xE2\x98",
      "\x83",
      "\xFF",
      " ",
      "}",
  };
  // The fixed seed makes each run with the same standard library build the same bodies, so a
  // failure can be repeated.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::size_t> pick(0, parts.size() - 1);
  std::uniform_int_distribution<int> length(1, 24);
  for (int round = 0; round < 1500; ++round) {
    std::string body;
    for (int n = length(rng); n > 0; --n) body += parts[pick(rng)];
    // Zero and the full size are possible, which makes one of the two pieces empty.
    const std::size_t cut = std::uniform_int_distribution<std::size_t>(0, body.size())(rng);
    const std::string_view view = body;
    const Result whole = run(view);
    const Result split = run({view.substr(0, cut), view.substr(cut)});
    // Whole events are compared, Done and its times included; that works because the manual clock
    // stands still here. A failure prints the body with its control bytes made visible.
    ASSERT_EQ(split.events, whole.events) << ::testing::PrintToString(body) << " cut at " << cut;
    // Also requires both runs to stop in the same way, by the reader's own decision or by the end
    // of the body.
    ASSERT_EQ(split.done_marker, whole.done_marker);
  }
}

}  // namespace
}  // namespace nyx::llm::openai
