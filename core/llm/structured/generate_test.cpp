/*
 * Drives both generate functions against a scripted client and checks what the caller gets back
 * and what the model was sent. A test queues replies on the client, runs one generation to its end
 * on the fixture's runtime, then compares the returned output or error text with the recorded
 * calls and collected previews. Replies are used up in the order they were pushed, so they must be
 * queued before the run. Streaming tests depend on exact byte counts, because a preview attempt
 * needs 8 new bytes; changing a literal there moves the attempts.
 */
#include "core/llm/structured/generate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "async/runtime.hpp"
#include "async/select.hpp"
#include "base/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/writer.hpp"
#include "core/llm/structured/json_equality.hpp"
#include "core/llm/structured/partial_json.hpp"
#include "core/llm/structured/repair.hpp"
#include "core/llm/structured/request_pieces.hpp"
#include "testing/llm/scripted_llm_client.hpp"

namespace nyx::llm::structured {
namespace {

using json::parse;
using ::testing::HasSubstr;
using testing::ScriptedLlmClient;
using ::testing::StartsWith;
using CallKind = ScriptedLlmClient::CallKind;
using Reply = ScriptedLlmClient::Reply;

// Both members are required, so an answer with only a name parses as JSON but fails validation;
// most repair tests rely on that.
constexpr const char* kPerson =
    R"({"type":"object","required":["name","age"],"properties":{"name":{"type":"string"},"age":{"type":"integer"}}})";

// Sets a cache count on every reply so that the summing test can show it is dropped, and keeps the
// total equal to prompt plus completion.
TokenUsage usage(std::uint64_t prompt, std::uint64_t completion) {
  TokenUsage u;
  u.prompt_tokens = prompt;
  u.completion_tokens = completion;
  u.total_tokens = prompt + completion;
  u.cache_read_tokens = 5;  // never carried into the sum
  return u;
}

LlmResponse text_answer(std::string text, TokenUsage u = {}) {
  return ScriptedLlmClient::text_response(std::move(text), {}, u);
}

// Puts the answer in a tool call and leaves the text empty. `arguments` goes through the JSON
// parser, so it must be a complete JSON text; broken JSON can only be scripted as text or as
// stream deltas.
LlmResponse tool_answer(const char* arguments, TokenUsage u = {}, std::string id = "call_1") {
  return ScriptedLlmClient::text_response("", {ToolCall{std::move(id), "emit_person", parse(arguments)}}, u);
}

// Cuts `text` into deltas of `step` bytes, the last one shorter when the length is no multiple: 27
// bytes by 5 give five full deltas and one of 2. `step` must not be 0, or the loop never advances.
std::vector<StreamEvent> text_bytes(std::string_view text, std::size_t step = 1) {
  std::vector<StreamEvent> items;
  for (std::size_t i = 0; i < text.size(); i += step) {
    items.emplace_back(StreamEvent::TextDelta{std::string(text.substr(i, step))});
  }
  return items;
}

// Shared state for one test: the client that holds the script and the call log, and the previews
// seen so far. Neither is reset between runs inside a test, so later checks there read the last
// call or count from the start.
class GenerateTest : public ::testing::Test {
 protected:
  StructuredRequest request(const char* schema = kPerson, StructuredMode mode = StructuredMode::Auto,
                            std::uint8_t repairs = 2) {
    StructuredRequest r;
    r.prompt = "Describe Ada.";
    r.schema = parse(schema);
    r.schema_name = "person";
    r.mode = mode;
    r.max_repair_attempts = repairs;
    return r;
  }

  StructuredOutput blocking(StructuredRequest r) {
    return runtime_.block_on(generate_blocking(client_, std::move(r)));
  }

  StructuredOutput streaming(StructuredRequest r) {
    // The callback captures `this` and appends to `partials_`; block_on returns only when the
    // generation is over, so the vector can be read without a lock afterwards.
    return runtime_.block_on(
        generate_streaming(client_, std::move(r), [this](const json::Value& v) { partials_.push_back(v); }));
  }

  // Turns a thrown error into its text. A run that succeeds yields "(no error)", so a missing
  // failure shows up as a readable mismatch rather than passing unnoticed.
  template <class F>
  std::string error_of(F&& run) {
    try {
      run();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }

  // Declared first and therefore destroyed last, after the client and the previews that work on it
  // may have used.
  async::Runtime runtime_{async::Runtime::Options{.worker_threads = 2}};
  std::shared_ptr<ScriptedLlmClient> client_ = std::make_shared<ScriptedLlmClient>();
  std::vector<json::Value> partials_;
};

// Each requested mode on each support level runs in its effective mode and
// sends that mode's pieces with every call.
TEST_F(GenerateTest, EffectiveModeAndRequestPieces) {
  const StructuredMode modes[] = {StructuredMode::Auto, StructuredMode::Strict, StructuredMode::Json,
                                  StructuredMode::Tool, StructuredMode::Prompt};
  const StructuredSupport levels[] = {StructuredSupport::PromptOnly, StructuredSupport::Tools,
                                      StructuredSupport::Native};
  for (auto requested : modes) {
    for (auto level : levels) {
      SCOPED_TRACE(std::string(name(requested)) + " on " + std::string(name(level)));
      // A fresh client for each of the 15 pairs keeps the call log at one entry and sets the
      // support level under test.
      client_ = std::make_shared<ScriptedLlmClient>(level);
      auto r = request(kPerson, requested);
      // The expected mode comes from effective_mode itself, so this test shows that the generation
      // follows that function, not that its table is right.
      StructuredMode expected = effective_mode(requested, level);
      // The answer must arrive where the mode looks for it: as tool arguments in Tool mode, as
      // text in the others.
      if (expected == StructuredMode::Tool) {
        client_->push_response(tool_answer(R"({"name":"Ada","age":36})"));
      } else {
        client_->push_text(R"({"name":"Ada","age":36})");
      }
      // Passes a copy, because `r` is needed again below to build the expected pieces.
      auto out = blocking(r);
      EXPECT_EQ(out.mode_used, expected);
      EXPECT_EQ(out.value, parse(R"({"name":"Ada","age":36})"));
      EXPECT_EQ(out.repair_rounds, 0);

      auto calls = client_->calls();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].kind, CallKind::CompleteStructured);
      EXPECT_EQ(calls[0].directive, build_directive(r, expected));
      EXPECT_EQ(calls[0].tools, build_tools(r, expected));
      EXPECT_EQ(calls[0].system_prompt, build_system_prompt(r, expected));
      EXPECT_EQ(calls[0].messages, build_initial_messages(r, expected));
    }
  }
}

// The first answer lacks the age and costs one repair. The sums cover both calls: 10 + 20 prompt,
// 3 + 4 completion and 13 + 24 total tokens.
TEST_F(GenerateTest, OneRepairRoundSumsUsage) {
  client_->set_structured_support(StructuredSupport::PromptOnly);
  client_->push_response(text_answer(R"({"name":"Ada"})", usage(10, 3)));
  client_->push_response(text_answer(R"({"name":"Ada","age":36})", usage(20, 4)));
  auto out = blocking(request());
  EXPECT_EQ(out.repair_rounds, 1);
  EXPECT_EQ(out.value, parse(R"({"name":"Ada","age":36})"));
  EXPECT_EQ(out.raw_text, R"({"name":"Ada","age":36})");
  EXPECT_EQ(out.usage.prompt_tokens, 30u);
  EXPECT_EQ(out.usage.completion_tokens, 7u);
  EXPECT_EQ(out.usage.total_tokens, 37u);
  // Both replies reported cached tokens, yet the sum leaves the cache fields unset instead of
  // giving 10 or 0.
  EXPECT_FALSE(out.usage.cache_read_tokens);
  EXPECT_FALSE(out.usage.cache_write_tokens);

  auto calls = client_->calls();
  ASSERT_EQ(calls.size(), 2u);
  const auto& second = calls[1].messages;
  // The repair call repeats the opening message, then adds the failed answer as the assistant's
  // turn and the complaint as the user's.
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0], calls[0].messages[0]);
  EXPECT_EQ(second[1].role, "assistant");
  EXPECT_EQ(second[1].text(), R"({"name":"Ada"})");
  EXPECT_EQ(second[2].role, "user");
  // "$" stands for the root, since a missing member is an error of the object that should hold it.
  // The validator's own wording after it is left open.
  EXPECT_THAT(second[2].text(),
              StartsWith("Your previous output failed schema validation:\n\n{\"name\":\"Ada\"}\n\n"
                         "Validation errors:\n- $: "));
  // Every call carries the same system prompt, tools and directive.
  EXPECT_EQ(calls[1].system_prompt, calls[0].system_prompt);
  EXPECT_EQ(calls[1].directive, calls[0].directive);
}

TEST_F(GenerateTest, NoRepairsAllowed) {
  client_->push_response(tool_answer(R"({"name":"Ada"})"));
  // A valid answer waits in the queue, so a wrongly made second call would succeed and be noticed.
  client_->push_response(tool_answer(R"({"name":"Ada","age":36})"));
  auto error = error_of([&] { blocking(request(kPerson, StructuredMode::Auto, 0)); });
  EXPECT_THAT(error,
              StartsWith("Structured output failed schema validation after 0 repair attempts. Errors: $: "));
  EXPECT_EQ(client_->call_count(), 1u);
}

// With one repair allowed, two bad answers end the generation, and the message describes the last
// one. The client is reused, so its call log grows through the three parts.
TEST_F(GenerateTest, RepairsUsedUp) {
  client_->set_structured_support(StructuredSupport::PromptOnly);
  client_->push_text("");
  client_->push_text("I would rather not.");
  auto error = error_of([&] { blocking(request(kPerson, StructuredMode::Auto, 1)); });
  EXPECT_EQ(
      error,
      "Structured output parsing failed after 1 repair attempts: no JSON object found in tool call, text "
      "content, or reasoning channel");
  auto calls = client_->calls();
  ASSERT_EQ(calls.size(), 2u);
  // An empty answer gets the fixed request for JSON.
  EXPECT_EQ(calls[1].messages.back().text(), build_parse_failure_repair(""));
  // Pins the length of the fixed message, so that a change to its wording is noticed even though
  // both sides above come from the same function.
  EXPECT_EQ(calls[1].messages.back().text().size(), 228u);

  client_->push_text(R"({"age":"old"})");
  // This last answer has two faults, a name of the wrong type and no age, which gives the joined
  // list checked below.
  client_->push_text(R"({"name":1})");
  error = error_of([&] { blocking(request(kPerson, StructuredMode::Auto, 1)); });
  EXPECT_THAT(error,
              StartsWith("Structured output failed schema validation after 1 repair attempts. Errors: "));
  EXPECT_THAT(error, HasSubstr("; "));  // several errors joined
  // Prose is quoted back in the parse-failure repair.
  client_->push_text("Just prose.");
  client_->push_text(R"({"name":"Ada","age":1})");
  blocking(request());
  EXPECT_EQ(client_->calls().back().messages.back().text(), build_parse_failure_repair("Just prose."));
}

// The same context is expected whether the first call or a repair call fails. In the second part
// two repairs are still allowed when the error comes, but it is not retried.
TEST_F(GenerateTest, ClientErrorEndsTheGeneration) {
  client_->push_error("connection refused");
  auto error = error_of([&] { blocking(request()); });
  EXPECT_EQ(error, "LLM call failed during structured generation: connection refused");

  client_->push_response(tool_answer(R"({})"));
  client_->push_error("429 Too Many Requests");
  error = error_of([&] { blocking(request()); });
  EXPECT_EQ(error, "LLM call failed during structured generation: 429 Too Many Requests");
}

// One answer carries two tool calls, and the repair must hold a result for each id, since
// tool-calling services commonly reject a conversation that leaves a call unanswered.
TEST_F(GenerateTest, ToolModeRepairAnswersEveryToolCall) {
  LlmResponse two_calls = ScriptedLlmClient::text_response(
      "",
      {ToolCall{"a", "emit_person", parse(R"({"name":"Ada"})")}, ToolCall{"b", "emit_person", parse("{}")}});
  client_->push_response(two_calls);
  client_->push_response(tool_answer(R"({"name":"Ada","age":36})"));
  auto out = blocking(request());
  EXPECT_EQ(out.mode_used, StructuredMode::Tool);
  EXPECT_EQ(out.repair_rounds, 1);
  // Takes a copy, so the pointers into its content blocks below stay valid whatever calls()
  // returns.
  const auto messages = client_->calls()[1].messages;
  ASSERT_EQ(messages.size(), 4u);
  const auto* first = messages[2].content[0].get_if<ContentBlock::ToolResult>();
  const auto* second = messages[3].content[0].get_if<ContentBlock::ToolResult>();
  // Stops the test before either pointer is read if a block is not a tool result.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->tool_use_id, "a");
  EXPECT_THAT(first->content.as_text(), StartsWith("Your previous output failed schema validation"));
  EXPECT_EQ(second->tool_use_id, "b");
  EXPECT_EQ(first->is_error, true);
  EXPECT_EQ(second->is_error, true);
}

// Without a tool call there is no id to answer, so the complaint goes out as a plain user message
// even in Tool mode.
TEST_F(GenerateTest, ToolModeAnswerWithoutToolCallIsRepairedByUserMessage) {
  client_->push_text("Sure, here you go.");
  client_->push_response(tool_answer(R"({"name":"Ada","age":36})"));
  auto out = blocking(request());
  EXPECT_EQ(out.repair_rounds, 1);
  const auto messages = client_->calls()[1].messages;
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2], Message::user(build_parse_failure_repair("Sure, here you go.")));
}

// Previews come at most once per 8 new bytes, differ from the one before, and
// the final value is delivered at the end.
TEST_F(GenerateTest, StreamingPreviewsEveryEightBytes) {
  client_->set_structured_support(StructuredSupport::PromptOnly);
  const std::string text = R"(Here: {"name":"Ada Lovelace","age":36})";
  auto items = text_bytes(text);
  items.emplace_back(StreamEvent::Done{text_answer(text, usage(7, 9))});
  client_->push(Reply::stream(items));
  auto out = streaming(request());

  // What the previews must be: one attempt after every 8 bytes, deduplicated.
  std::vector<json::Value> expected;
  // The JSON starts at byte 6, after "Here: ". At 8 bytes only `{"` has been read, which previews
  // as an empty object; at 16 the name has just its first letter. The text has 38 bytes, so the
  // last attempt is at 32.
  for (std::size_t n = 8; n <= text.size(); n += 8) {
    auto parsed = parse_partial_json(std::string_view(text).substr(6, n - 6));
    if (!parsed) continue;
    if (expected.empty() || !json_equal(expected.back(), parsed->value)) expected.push_back(parsed->value);
  }
  expected.push_back(parse(R"({"name":"Ada Lovelace","age":36})"));
  ASSERT_EQ(partials_.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(json_equal(partials_[i], expected[i])) << i;
  EXPECT_EQ(partials_.front(), parse(R"({})"));
  EXPECT_EQ(partials_[1], parse(R"({"name":"A"})"));
  EXPECT_EQ(out.usage.total_tokens, 16u);
  EXPECT_EQ(client_->calls()[0].kind, CallKind::CompleteStreamingStructured);
}

// No attempt is made at 5 bytes; at 10 there are 10 new ones. The count restarts there, so 15 is
// too early and 20 is due. By then the second key is cut off and is left out of the preview.
TEST_F(GenerateTest, StreamingStepsCountBytesNotDeltas) {
  client_->set_structured_support(StructuredSupport::PromptOnly);
  // Deltas of 5 bytes: attempts at 10 and 20 bytes; the last 7 make none.
  const std::string text = R"({"a":"0123456789","b":"xy"})";
  auto items = text_bytes(text, 5);
  items.emplace_back(StreamEvent::Done{text_answer(text)});
  client_->push(Reply::stream(items));
  streaming(request(R"({"type":"object"})"));
  ASSERT_EQ(partials_.size(), 3u);
  EXPECT_EQ(partials_[0], parse(R"({"a":"0123"})"));
  EXPECT_EQ(partials_[1], parse(R"({"a":"0123456789"})"));
  EXPECT_EQ(partials_[2], parse(R"({"a":"0123456789","b":"xy"})"));  // the final value
}

TEST_F(GenerateTest, StreamingToolModeReadsToolInput) {
  std::vector<StreamEvent> items;
  // A whole JSON object sent as text: if text were counted in Tool mode, a preview with the name
  // "Text" would appear.
  items.emplace_back(StreamEvent::TextDelta{R"({"name":"Text","age":1} and more text)"});
  items.emplace_back(StreamEvent::ToolUseStart{"call_1", "emit_person"});
  // The pieces have 10, 7 and 6 bytes. After the attempt at 10 the second piece adds only 7, so
  // the next attempt waits for the third, with 13 new bytes.
  for (const char* piece : {R"({"name":"A)", R"(da","ag)", R"(e":36})"}) {
    items.emplace_back(StreamEvent::ToolInputDelta{piece, "call_1"});
  }
  items.emplace_back(StreamEvent::Done{tool_answer(R"({"name":"Ada","age":36})")});
  client_->push(Reply::stream(items));
  auto out = streaming(request());
  EXPECT_EQ(out.mode_used, StructuredMode::Tool);
  // Attempts at 10 and 23 bytes of tool input; the text never counts.
  ASSERT_EQ(partials_.size(), 3u);
  EXPECT_EQ(partials_[0], parse(R"({"name":"A"})"));
  EXPECT_EQ(partials_[1], parse(R"({"name":"Ada","age":36})"));
  EXPECT_EQ(partials_[2], partials_[1]);  // the final value, delivered although equal
}

// An array schema travels inside an object under "elements", and both the previews and the final
// value come back unwrapped.
TEST_F(GenerateTest, StreamingElementsPreviewDropsTheUnfinishedElement) {
  client_->set_structured_support(StructuredSupport::Tools);
  const std::string input = R"({"elements":[10,20,30,40,50,60]})";
  std::vector<StreamEvent> items;
  for (auto& item : text_bytes(input)) {
    // Input deltas without a call id must count as well. The dereference holds because text_bytes
    // makes nothing but text deltas.
    items.emplace_back(
        StreamEvent::ToolInputDelta{item.get_if<StreamEvent::TextDelta>()->text, std::nullopt});
  }
  LlmResponse done = ScriptedLlmClient::text_response("", {ToolCall{"c", "emit_person", parse(input)}});
  items.emplace_back(StreamEvent::Done{done});
  client_->push(Reply::stream(items));
  auto out = streaming(request(R"({"type":"array","items":{"type":"integer"}})"));
  EXPECT_EQ(out.value, parse("[10,20,30,40,50,60]"));
  // At 8 bytes there is no "elements" yet; at 16 and 24 the last element read
  // may be unfinished and is left out; at 32 the text is whole.
  ASSERT_EQ(partials_.size(), 4u);
  // At 16 bytes the only element read is 10, which is dropped, so the value is again an empty
  // array and is not delivered twice. At 24 bytes 40 is dropped, as more digits might follow.
  EXPECT_EQ(partials_[0], parse("[]"));
  EXPECT_EQ(partials_[1], parse("[10,20,30]"));
  EXPECT_EQ(partials_[2], parse("[10,20,30,40,50,60]"));
  EXPECT_EQ(partials_[3], partials_[2]);
}

// Previews already delivered do not make a generation succeed: without Done there is no complete
// answer, and the caller gets an error after having seen partial values.
TEST_F(GenerateTest, StreamWithoutDoneFails) {
  client_->set_structured_support(StructuredSupport::PromptOnly);
  client_->push(Reply::broken_stream(text_bytes(R"({"name":"Ada","age":36)")));
  auto error = error_of([&] { streaming(request()); });
  EXPECT_EQ(error, "Stream ended without Done event");
  EXPECT_FALSE(partials_.empty());
}

// The message names the streaming call, unlike the one for generate_blocking.
TEST_F(GenerateTest, StreamingStartFailure) {
  client_->push_error("401 Unauthorized");
  EXPECT_EQ(error_of([&] { streaming(request()); }),
            "LLM streaming call failed during structured generation: 401 Unauthorized");
}

TEST_F(GenerateTest, StreamingRepairIsNotStreamed) {
  client_->set_structured_support(StructuredSupport::PromptOnly);
  const std::string first = R"({"name":"Ada"})";
  auto items = text_bytes(first);
  items.emplace_back(StreamEvent::Done{text_answer(first, usage(4, 4))});
  // Deltas after Done change nothing.
  items.emplace_back(StreamEvent::TextDelta{R"({"name":"Late","age":1})"});
  client_->push(Reply::stream(items));
  client_->push_response(text_answer(R"({"name":"Ada","age":36})", usage(6, 2)));
  auto out = streaming(request());
  EXPECT_EQ(out.repair_rounds, 1);
  EXPECT_EQ(out.usage.total_tokens, 16u);
  auto calls = client_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].kind, CallKind::CompleteStructured);
  ASSERT_EQ(calls[1].messages.size(), 3u);
  EXPECT_EQ(calls[1].messages[1].text(), first);
  // The preview of the first stream, then the repaired value; nothing from the repair call itself.
  ASSERT_EQ(partials_.size(), 2u);
  // The first answer has 14 bytes, so there is a single attempt at 8, where the key is complete
  // but its value has not begun.
  EXPECT_EQ(partials_[0], parse(R"({})"));
  EXPECT_EQ(partials_[1], parse(R"({"name":"Ada","age":36})"));
}

// Streaming has its own wording for each way to fail: no JSON found, a schema violation in the
// last answer, and a client error during a repair.
TEST_F(GenerateTest, StreamingRepairsUsedUp) {
  client_->set_structured_support(StructuredSupport::PromptOnly);
  client_->push(Reply::answer(text_answer("no json")));
  EXPECT_EQ(
      error_of([&] { streaming(request(kPerson, StructuredMode::Auto, 0)); }),
      "Streamed output produced no parseable JSON object after 0 repair attempts (checked tool call, text "
      "content, and reasoning channel)");

  client_->push(Reply::answer(text_answer(R"({"name":"Ada"})")));
  client_->push_response(text_answer(R"({"name":"Ada","age":"x"})"));
  EXPECT_THAT(
      error_of([&] { streaming(request(kPerson, StructuredMode::Auto, 1)); }),
      StartsWith("Streamed structured output failed schema validation after 1 repair attempts: /age: "));

  client_->push(Reply::answer(text_answer("{}")));
  client_->push_error("boom");
  EXPECT_EQ(error_of([&] { streaming(request()); }),
            "LLM call failed while repairing streamed structured output: boom");
}

// A caller abandons a generation by racing it against its token: the model
// call in flight, or the stream and its reader, go with it.
TEST_F(GenerateTest, AbandonedGenerationStops) {
  // Generic, so that it takes either kind of generation. It returns the index of the branch that
  // finished first; 0 is the token, 1 would be the generation.
  auto abandon_after_first_call = [&](auto generation) {
    async::CancellationToken token;
    // Cancels only once a call has been recorded, so the generation is really waiting on the
    // model. The thread reads `client_`, which may be replaced only after the join.
    std::thread canceller([&] {
      while (client_->call_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      token.cancel();
    });
    auto r = runtime_.block_on(async::select_biased(token, std::move(generation)));
    canceller.join();
    return r.index();
  };

  client_->push(Reply::hang());
  EXPECT_EQ(abandon_after_first_call(generate_blocking(client_, request())), 0u);

  client_ = std::make_shared<ScriptedLlmClient>(StructuredSupport::PromptOnly);
  // The stream delivers its deltas and then stays open, so the reader is left waiting until the
  // cancellation reaches it.
  client_->push(
      Reply::stream(text_bytes(R"({"name":"Ada")"), ScriptedLlmClient::StreamEnd::HoldUntilCancelled));
  EXPECT_EQ(abandon_after_first_call(generate_streaming(client_, request(), nullptr)), 0u);
}

}  // namespace
}  // namespace nyx::llm::structured
