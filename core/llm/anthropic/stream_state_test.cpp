/*
 * Drives StreamState with recorded transcripts and hand-written data lines, and checks both the
 * items it emits and the response inside the final Done. Most tests hand event blocks straight to
 * handle_block; the error test also goes through feed, and so through the decoder and the
 * splitter. Telemetry records and log lines are caught by scoped objects, which must exist before
 * the transcript runs.
 */
#include "core/llm/anthropic/stream_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "base/log.hpp"
#include "core/telemetry/record_llm_usage.hpp"
#include "testing/llm/anthropic_transcripts.hpp"

namespace nyx::llm::anthropic {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace transcripts = ::nyx::testing::anthropic;

// Runs a whole transcript, cut into its event blocks, through one state.
std::vector<StreamEvent> run(std::string_view transcript) {
  // Blocks go directly to handle_block, so the transcript has to use plain LF line endings and a
  // blank line between events; the splitter, which accepts other endings, is not involved.
  StreamState state("anthropic", "claude-test", "http://h/v1/messages", StreamState::Clock::now());
  std::vector<StreamEvent> out;
  while (!transcript.empty()) {
    auto end = transcript.find("\n\n");
    state.handle_block(transcript.substr(0, end), out);
    transcript = end == std::string_view::npos ? std::string_view() : transcript.substr(end + 2);
  }
  return out;
}

// Returns a reference into the vector, so the caller must keep the events in a named variable;
// passing run(...) directly would leave it dangling. The vector must not be empty, because back()
// is called before any check.
const LlmResponse& done_of(const std::vector<StreamEvent>& events) {
  const auto* done = events.back().get_if<StreamEvent::Done>();
  if (!done) throw std::runtime_error("no Done at the end");
  return done->response;
}

TEST(AnthropicStreamState, TextDeltasThenDoneWithUsageAndIds) {
  // The record is written while message_stop is handled, inside run, so the capture has to be in
  // place before that call.
  telemetry::ScopedLlmUsageCapture usage;
  auto events = run(transcripts::stream_text());
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], StreamEvent(StreamEvent::TextDelta{"Hel"}));
  EXPECT_EQ(events[1], StreamEvent(StreamEvent::TextDelta{"lo"}));
  const auto& r = done_of(events);
  EXPECT_EQ(r.message.role, "assistant");
  EXPECT_EQ(r.message.content, (std::vector<ContentBlock>{ContentBlock::Text{"Hello"}}));
  EXPECT_FALSE(r.message.reasoning_content);
  // The first three numbers are prompt, completion and total tokens, 12 + 5 = 17, and the same
  // three appear in the telemetry record below.
  EXPECT_EQ(r.usage, (TokenUsage{12, 5, 17, 4, 1}));
  EXPECT_EQ(r.stop_reason, "end_turn");
  EXPECT_TRUE(r.logprobs.empty());
  ASSERT_TRUE(r.meta);
  EXPECT_EQ(r.meta->provider, "anthropic");
  EXPECT_EQ(r.meta->request_model, "claude-test");
  EXPECT_EQ(r.meta->request_url, "http://h/v1/messages");
  EXPECT_EQ(r.meta->response_id, "msg_stream_text");
  EXPECT_EQ(r.meta->response_model, "claude-sonnet-4-20250514");
  EXPECT_EQ(r.meta->response_object, "message");
  EXPECT_TRUE(r.meta->first_token_ms);
  EXPECT_TRUE(r.meta->duration_ms);
  EXPECT_EQ(usage.records(), (std::vector<telemetry::LlmUsageRecord>{{12, 5, 17, "end_turn"}}));
}

TEST(AnthropicStreamState, TextBlockThenToolBlock) {
  auto events = run(transcripts::stream_tool_use());
  using E = StreamEvent;
  // The last item is Done, which carries timings that vary between runs. It is cut off here so
  // that the rest can be compared exactly, and is examined separately through done_of.
  const std::vector<StreamEvent> pieces(events.begin(), events.end() - 1);
  // The empty first piece is expected too: an input delta is forwarded even when it adds no
  // characters. Joined, the pieces read {"city": "Paris"}, which is what the finished tool block
  // holds after parsing.
  EXPECT_EQ(pieces, (std::vector<StreamEvent>{
                        E::TextDelta{"I'll look."}, E::ToolUseStart{"toolu_w", "get_weather"},
                        E::ToolInputDelta{"", "toolu_w"}, E::ToolInputDelta{"{\"city\": ", "toolu_w"},
                        E::ToolInputDelta{"\"Par", "toolu_w"}, E::ToolInputDelta{"is\"}", "toolu_w"}}));
  const auto& r = done_of(events);
  EXPECT_EQ(r.message.content,
            (std::vector<ContentBlock>{
                ContentBlock::Text{"I'll look."},
                ContentBlock::ToolUse{"toolu_w", "get_weather", json::parse(R"({"city":"Paris"})")}}));
  EXPECT_EQ(r.stop_reason, "tool_use");
  EXPECT_EQ(r.usage, (TokenUsage{20, 9, 29, std::nullopt, std::nullopt}));
}

// The input is cut in the middle of a string, so it cannot be parsed. The tool call must still be
// in the response with its id, its input replaced by an object whose one key is __parse_error, and
// a warning naming the tool must be logged.
TEST(AnthropicStreamState, TruncatedToolInputGetsTheParseErrorMarker) {
  auto sink = std::make_shared<log::CaptureSink>();
  log::ScopedSink scoped(sink);
  auto events = run(transcripts::stream_truncated_tool_input());
  const auto& r = done_of(events);
  ASSERT_EQ(r.message.content.size(), 1u);
  const auto* tool = r.message.content[0].get_if<ContentBlock::ToolUse>();
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->id, "toolu_r");
  ASSERT_EQ(tool->input.size(), 1u);
  const std::string marker = tool->input.at("__parse_error");
  EXPECT_THAT(marker, StartsWith("Malformed tool arguments: "));
  // The marker quotes the received text unchanged up to the point where it was cut.
  EXPECT_THAT(marker, HasSubstr(". Raw input: {\"path\": \"src/ma"));
  bool warned = false;
  // Other log events may be captured as well, so it is enough that one of them matches both the
  // level and the beginning of the message.
  for (const auto& e : sink->events()) {
    warned |= e.level == log::Level::Warn &&
              e.message.starts_with("Failed to parse tool input JSON for tool 'read_file': ");
  }
  EXPECT_TRUE(warned);
}

// Tool block inputs: what the start carries and what the deltas add.
TEST(AnthropicStreamState, ToolInputForms) {
  struct Case {
    const char* name;
    const char* start_input;
    std::vector<std::string> deltas;
    const char* expected_input;
    std::vector<StreamEvent> expected_events;
  };
  using E = StreamEvent;
  // The rows cover input that comes from nowhere, from blank deltas, from the start event alone
  // and from deltas alone. In the third row {"b":2,"a":[1]} is expected back as {"a":[1],"b":2},
  // because the start's input is an already parsed value that is written out again with sorted
  // keys. The last row shows that the input need not be an object: "[1," and "2]" join to [1,2].
  const Case cases[] = {
      {"empty start, no deltas", "{}", {}, "{}", {E::ToolUseStart{"t", "f"}}},
      {"null start, blank deltas",
       "null",
       {" ", "\n"},
       "{}",
       {E::ToolUseStart{"t", "f"}, E::ToolInputDelta{" ", "t"}, E::ToolInputDelta{"\n", "t"}}},
      {"whole input in the start",
       R"({"b":2,"a":[1]})",
       {},
       R"({"a":[1],"b":2})",
       {E::ToolUseStart{"t", "f"}, E::ToolInputDelta{R"({"a":[1],"b":2})", "t"}}},
      {"array as input",
       "{}",
       {"[1,", "2]"},
       "[1,2]",
       {E::ToolUseStart{"t", "f"}, E::ToolInputDelta{"[1,", "t"}, E::ToolInputDelta{"2]", "t"}}},
  };
  for (const auto& c : cases) {
    StreamState state("p", "m", "u", StreamState::Clock::now());
    std::vector<StreamEvent> out;
    // start_input is pasted in as raw JSON, so "null" becomes a real null and not a string. The
    // closing "}}" ends content_block and then the event.
    state.handle_block(std::string(R"(data: {"type":"content_block_start","index":0,"content_block":)") +
                           R"({"type":"tool_use","id":"t","name":"f","input":)" + c.start_input + "}}",
                       out);
    for (const auto& d : c.deltas) {
      // Building the delta as a JSON value lets the writer escape its text. The "\n" row needs
      // this: a bare line break would end the data line early, and the payload would no longer
      // parse.
      json::Value delta{{"type", "content_block_delta"},
                        {"index", 0},
                        {"delta", {{"type", "input_json_delta"}, {"partial_json", d}}}};
      state.handle_block("data: " + json::to_string(delta), out);
    }
    state.handle_block(R"(data: {"type":"content_block_stop","index":0})", out);
    // The items are compared before message_stop is sent, so the Done with its varying timings is
    // not among them yet.
    EXPECT_EQ(out, c.expected_events) << c.name;
    state.handle_block(R"(data: {"type":"message_stop"})", out);
    const auto& r = done_of(out);
    ASSERT_EQ(r.message.content.size(), 1u) << c.name;
    EXPECT_EQ(r.message.content[0].get_if<ContentBlock::ToolUse>()->input, json::parse(c.expected_input))
        << c.name;
  }
}

// One state receives all the ignored lines in turn, then real text deltas. This shows that they
// emit nothing and also that they leave the state able to go on reading.
TEST(AnthropicStreamState, LinesThatAreNotEventsChangeNothing) {
  StreamState state("p", "m", "u", StreamState::Clock::now());
  std::vector<StreamEvent> out;
  const char* ignored[] = {
      "event: content_block_delta",
      ": a comment",
      "data: [DONE]",
      "data:[DONE]",
      "data: not json",
      R"(data: {"type":"content_block_delta","index":0})",  // no delta
      R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"citations_delta","citation":{}}})",  // unknown delta
      R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"server_tool_use","id":"s"}})",
      R"(data: {"type":"mystery"})",
      R"(data: {"type":"ping"})",
      R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"s"}})",  // no thinking open
  };
  // Each entry is a block of its own, so a line that wrongly produced an item could not be masked
  // by its neighbours.
  for (const char* line : ignored) state.handle_block(line, out);
  EXPECT_TRUE(out.empty());

  // "data:" straight before the JSON reads like "data: ".
  state.handle_block(
      R"(data:{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}})", out);
  // Several data lines in one block are handled in order.
  state.handle_block(
      std::string(
          R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"b"}})") +
          "\n" + R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"c"}})",
      out);
  EXPECT_EQ(out, (std::vector<StreamEvent>{StreamEvent::TextDelta{"a"}, StreamEvent::TextDelta{"b"},
                                           StreamEvent::TextDelta{"c"}}));
}

// The thinking text shows up in three places: as a ReasoningDelta, in the Thinking block together
// with its signature, and in reasoning_content. The block precedes the text "4", following the
// order of arrival.
TEST(AnthropicStreamState, ThinkingBlocksAreKeptAndStreamedAsReasoning) {
  auto events = run(transcripts::stream_thinking());
  EXPECT_EQ(events.front(), StreamEvent(StreamEvent::ReasoningDelta{"Two plus two."}));
  EXPECT_EQ(events[1], StreamEvent(StreamEvent::TextDelta{"4"}));
  const auto& r = done_of(events);
  EXPECT_EQ(r.message.content,
            (std::vector<ContentBlock>{ContentBlock::Thinking{"Two plus two.", "EqQBCgIYAhIM1gbcDa9GJwZA"},
                                       ContentBlock::Text{"4"}}));
  EXPECT_EQ(r.message.reasoning_content, "Two plus two.");
  EXPECT_EQ(r.usage, (TokenUsage{30, 44, 74, std::nullopt, std::nullopt}));

  // A thinking block cut before its signature cannot go back to the provider:
  // its text stays the reasoning, the block is left out.
  std::string cut(transcripts::stream_thinking());
  // erase with a position alone removes everything from there to the end, so the thinking block's
  // stop and the answer text go as well as the signature. The appended message_stop then meets a
  // thinking block that is still open and unsigned.
  cut.erase(
      cut.find("event: content_block_delta\ndata: "
               "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"signature_delta\""));
  cut += "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  const auto cut_events = run(cut);
  const auto& unsigned_r = done_of(cut_events);
  EXPECT_TRUE(unsigned_r.message.content.empty());
  EXPECT_EQ(unsigned_r.message.reasoning_content, "Two plus two.");
}

// The text sent before the error stays in the output, followed by Failed and no Done. The last
// field is true because overloaded_error is one of the types treated as transient.
TEST(AnthropicStreamState, ErrorEventFailsTheStream) {
  auto events = run(transcripts::stream_error());
  EXPECT_EQ(events, (std::vector<StreamEvent>{StreamEvent::TextDelta{"Partial"},
                                              StreamEvent::Failed{"overloaded_error", "Overloaded", true}}));

  // Nothing after it is read.
  StreamState state("p", "m", "u", StreamState::Clock::now());
  std::vector<StreamEvent> out;
  // Both transcripts arrive in a single chunk, so the blocks of the second are already buffered
  // when the error is handled. Two items in total prove that feed stopped drawing blocks at that
  // point.
  EXPECT_TRUE(
      state.feed(std::string(transcripts::stream_error()) + std::string(transcripts::stream_text()), out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out.back().get_if<StreamEvent::Failed>());
}

// Two text blocks carrying "one " and "two" end up as a single "one two", since a text block's
// stop does not flush the buffer. The word "ignored" in the start events must not appear, because
// text is taken from deltas alone.
TEST(AnthropicStreamState, TextOfSeveralBlocksWithoutAToolBetweenIsOneBlock) {
  StreamState state("p", "m", "u", StreamState::Clock::now());
  std::vector<StreamEvent> out;
  for (const char* t : {"one ", "two"}) {
    state.handle_block(
        R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":"ignored"}})",
        out);
    json::Value delta{
        {"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", t}}}};
    state.handle_block("data: " + json::to_string(delta), out);
    state.handle_block(R"(data: {"type":"content_block_stop","index":0})", out);
  }
  state.handle_block(R"(data: {"type":"message_stop"})", out);
  const auto& r = done_of(out);
  EXPECT_EQ(r.message.content, (std::vector<ContentBlock>{ContentBlock::Text{"one two"}}));
  EXPECT_FALSE(r.stop_reason);  // no message delta came
  EXPECT_EQ(r.meta->response_object, "message");
  // Checks that a value is present, not how large it is; in a run this quick it may well be 0.
  EXPECT_FALSE(r.meta->first_token_ms == std::nullopt);
}

}  // namespace
}  // namespace nyx::llm::anthropic
