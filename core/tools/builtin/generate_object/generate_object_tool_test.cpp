// generate_object over the real OpenAI-compatible client, against the local
// chat-completions server speaking the wire format over loopback.
#include "core/tools/builtin/generate_object/generate_object_tool.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "base/json/parser.hpp"
#include "base/json/writer.hpp"
#include "core/llm/openai/client.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/llm/openai_stream_turns.hpp"

namespace nyx::tools::builtin {
namespace {

using namespace std::chrono_literals;
using testing::OpenAiFixture;
namespace wire = testing::openai;

// Wants a string "a" and an integer "b", so {"a":5,"b":1} breaks it and calls for a repair round.
const json::Value kPair = json::parse(
    R"({"type":"object","required":["a","b"],"properties":{"a":{"type":"string"},"b":{"type":"integer"}}})");
const json::Value kItems = json::parse(
    R"({"type":"object","required":["items"],"properties":{"items":{"type":"array","items":{"type":"string"}}}})");

// A model turn with a single tool call that passes the given JSON to emit_result, the function
// name the first test looks for in the request body.
std::string emitted(const char* arguments) {
  return wire::answer_tool_turn({{"call_1", "emit_result", json::parse(arguments)}});
}

// Members are initialized in declaration order, so the server and the client both exist when the
// constructor body points the client at the server's address.
struct GenerateObjectTest : ::testing::Test {
  OpenAiFixture server;
  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<llm::openai::OpenAiClient> client =
      std::make_shared<llm::openai::OpenAiClient>("sk-test", "gpt-4o-mini");

  GenerateObjectTest() { client->with_base_url(server.base_url() + "/v1/"); }

  // Bounds each call to 30 s of real time, also when the tool itself runs on a manual clock.
  // ADD_FAILURE marks the test as failed without leaving it, so a placeholder output is returned
  // for the caller's own checks.
  ToolOutput run(const GenerateObjectTool& tool, json::Value args, ToolContext ctx = {}) {
    auto call = tool.execute(std::move(args), std::move(ctx));
    auto r = rt.block_on(async::with_timeout(30s, std::move(call)));
    if (!r) {
      ADD_FAILURE() << "generate_object did not end within 30 s";
      return ToolOutput::error("hung");
    }
    return std::move(*r);
  }
};

TEST_F(GenerateObjectTest, CompactResultWithSortedKeysFromTheContextsClient) {
  // The answer has "b" before "a"; the expected content below has them sorted.
  server.answer({OpenAiFixture::completion(emitted(R"({"b":1,"a":"x"})"))});
  const GenerateObjectTool tool(nullptr);  // the context's client serves
  ToolContext ctx;
  ctx.llm_client = client;
  // The flag is the string "true" here, not a boolean, and does not count as set: the content has
  // no raw_text and the metadata says false.
  const ToolOutput out =
      run(tool, {{"schema", kPair}, {"prompt", "Pair?"}, {"include_raw_text", "true"}}, ctx);
  ASSERT_TRUE(out.success) << out.content;
  // Compared as text, not as parsed JSON, so that the key order and the missing whitespace are
  // checked too.
  EXPECT_EQ(
      out.content,
      R"({"mode_used":"tool","object":{"a":"x","b":1},"repair_rounds":0,"usage":{"cache_read_tokens":null,)"
      R"("cache_write_tokens":null,"completion_tokens":2,"prompt_tokens":10,"total_tokens":12}})");
  EXPECT_EQ(json::to_string(*out.metadata),
            R"({"mode_used":"tool","raw_text_included":false,"repair_rounds":0,"requested_mode":"auto",)"
            R"("schema_name":"result","usage":{"cache_read_tokens":null,"cache_write_tokens":null,)"
            R"("completion_tokens":2,"prompt_tokens":10,"total_tokens":12}})");
  const json::Value body = server.request_body(0);
  EXPECT_EQ(body["tools"][0]["function"]["name"], "emit_result");

  // Neither the context nor the tool has a client now, so the call fails before any request goes
  // out.
  const ToolOutput none = run(tool, {{"schema", kPair}, {"prompt", "Pair?"}});
  EXPECT_EQ(none.content, "generate_object failed: no model client is configured");
  EXPECT_FALSE(none.success);
}

TEST_F(GenerateObjectTest, ARepairRoundFixesAnInvalidAnswer) {
  // The first answer has a number where "a" must be a string; the second one is valid and ends the
  // repair.
  server.answer({OpenAiFixture::completion(emitted(R"({"a":5,"b":1})")),
                 OpenAiFixture::completion(emitted(R"({"a":"y","b":2})"))});
  const GenerateObjectTool tool(client);
  const ToolOutput out = run(
      tool, {{"schema", kPair}, {"prompt", "Pair?"}, {"include_raw_text", true}, {"schema_name", "pair"}});
  ASSERT_TRUE(out.success) << out.content;
  const json::Value doc = json::parse(out.content);
  EXPECT_EQ(doc["object"], json::parse(R"({"a":"y","b":2})"));
  EXPECT_EQ(doc["repair_rounds"], 1);
  // Usage is summed over both rounds: 12 tokens each, 24 in total.
  EXPECT_EQ(doc["usage"]["total_tokens"], 24);
  // The raw text belongs to the accepted answer, not to the rejected first one.
  EXPECT_EQ(json::parse(doc["raw_text"].get<std::string>()), doc["object"]);
  EXPECT_EQ((*out.metadata)["raw_text_included"], true);
  EXPECT_EQ((*out.metadata)["schema_name"], "pair");
  // One request for the first answer and one for the repair.
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(GenerateObjectTest, DeadlineAndCancellationDecideBeforeTheModel) {
  // Time stands still until the test advances it, so the 1000 ms deadline passes exactly when the
  // test wants it to.
  auto clock = std::make_shared<async::ManualClock>();
  const GenerateObjectTool tool(client, clock);
  const json::Value args = {{"schema", kPair}, {"prompt", "Pair?"}, {"timeout_ms", 1000}, {"mode", "tool"}};
  const json::Value failure_metadata = {{"mode_requested", "tool"},
                                        {"requested_mode", "tool"},
                                        {"schema_name", "result"},
                                        {"timeout_ms", 1000}};

  // The model holds its answer past the deadline.
  auto held = testing::Gate::make();
  auto slow = OpenAiFixture::completion(emitted(R"({"a":"x","b":1})"));
  slow.hold = held;
  server.answer({slow});
  auto h = rt.spawn(tool.execute(args, ToolContext{}));
  // The tool must be asleep on the clock before it is advanced. Otherwise its sleep could start
  // from the later time and the deadline would not be reached.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  ASSERT_TRUE(server.server().wait_for_requests(1, 20s));  // the model holds the request
  clock->advance(1000ms);
  auto timed = rt.block_on(async::with_timeout(30s, h.join()));
  // Released ahead of the ASSERT, which would leave the test with the answer still held back.
  held->release();
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->content, "generate_object timed out after 1000ms");
  EXPECT_EQ(timed->error_kind, ToolErrorKind(ToolErrorKind::Timeout{"generate_object", 1000}));
  EXPECT_EQ(timed->metadata, failure_metadata);
  EXPECT_FALSE(timed->success);

  // A token cancelled while the model holds its answer ends the call.
  auto held_again = testing::Gate::make();
  slow.hold = held_again;
  server.answer({slow});
  ToolContext waiting;
  auto h2 = rt.spawn(tool.execute(args, waiting));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  // The server counts over the whole test: the first held request and this one make 2.
  ASSERT_TRUE(server.server().wait_for_requests(2, 20s));
  // The call was given a copy of the context, so this also relies on copies of a token sharing
  // their state.
  waiting.cancellation.cancel();
  auto stopped = rt.block_on(async::with_timeout(30s, h2.join()));
  held_again->release();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->content, "generate_object cancelled by caller");

  // A token cancelled before the call wins over an answer ready at once.
  server.answer({OpenAiFixture::completion(emitted(R"({"a":"x","b":1})"))});
  // The answer queued above must stay unused: the count after the call has to equal this one,
  // which shows that no request was sent.
  const std::size_t asked = server.request_count();
  ToolContext cancelled;
  cancelled.cancellation.cancel();
  const ToolOutput out = run(tool, args, cancelled);
  EXPECT_EQ(out.content, "generate_object cancelled by caller");
  EXPECT_EQ(out.error_kind, ToolErrorKind(ToolErrorKind::Cancelled{"generate_object"}));
  EXPECT_EQ(out.metadata, failure_metadata);
  EXPECT_EQ(server.request_count(), asked);
}

TEST_F(GenerateObjectTest, AModelFailureIsReportedWithItsOutermostMessage) {
  server.answer({OpenAiFixture::error(400, wire::error_invalid_request())});
  const GenerateObjectTool tool(client);
  // With no repair attempts allowed, the single error response is enough to end the generation.
  const ToolOutput out = run(tool, {{"schema", kPair}, {"prompt", "Pair?"}, {"max_repair_attempts", 0}});
  EXPECT_EQ(out.content, "generate_object failed: LLM call failed during structured generation");
  // The message mentions neither a rate limit nor too many requests, so no kind is derived from
  // it.
  EXPECT_FALSE(out.error_kind);
  // The call gave no timeout_ms, so this is the default that the argument reader filled in.
  EXPECT_EQ((*out.metadata)["timeout_ms"], 120000);
}

// Deltas every 10 ms give at most one partial message per 100 ms, the first
// at once, then the closing message; a channel nobody reads never holds the
// generation up.
TEST_F(GenerateObjectTest, PartialObjectsAreThrottledAndNeverWaitForTheReader) {
  // The answer is cut into 62 pieces: the opening, 60 items and the closing brackets. Item 0 is
  // "aaaaaaaa"; item 27 is "bbbbbbbb" with a comma in front, since 27 % 26 is 1.
  std::vector<std::string> pieces = {R"({"items":[)"};
  for (int i = 0; i < 60; ++i)
    pieces.push_back((i ? "," : "") + ("\"" + std::string(8, 'a' + i % 26) + "\""));
  pieces.push_back("]}");
  const std::string transcript = wire::stream_text_turn(pieces);
  std::vector<std::size_t> cuts;
  // Each event of the stream ends with a blank line, and the cut goes right after it. The blank
  // line at the very end gives no cut, as nothing would follow it.
  for (std::size_t at = transcript.find("\n\n"); at != std::string::npos;
       at = transcript.find("\n\n", at + 2)) {
    if (at + 2 < transcript.size()) cuts.push_back(at + 2);
  }
  const auto streamed = OpenAiFixture::stream(transcript, cuts, 10ms);
  const GenerateObjectTool tool(client);
  const json::Value args = {{"schema", kItems}, {"prompt", "Items?"}, {"mode", "prompt"}};

  server.answer({streamed});
  // Roomy enough that nothing is dropped: within the 30 s that run allows, one partial per 100 ms
  // makes about 300 messages.
  auto [tx, rx] = async::mpsc::channel<ToolStreamEvent>(1024);
  ToolContext ctx;
  ctx.stream_tx = tx;
  const auto started = std::chrono::steady_clock::now();
  const ToolOutput out = run(tool, args, ctx);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(out.success) << out.content;
  std::vector<json::Value> messages;
  // The call has ended, so its messages are all queued and the first receive without a message
  // ends the loop.
  for (auto r = rx.try_recv(); r.status == async::mpsc::RecvStatus::Received; r = rx.try_recv()) {
    messages.push_back(json::parse(r.value->delta));
  }
  // At least two partials and the closing message; with fewer, the throttle would not be
  // exercised.
  ASSERT_GE(messages.size(), 3u);
  const std::size_t partials = messages.size() - 1;
  // The 1 stands for the partial sent at once: 650 ms allow 6 + 1 = 7 partials.
  EXPECT_LE(partials, static_cast<std::size_t>(elapsed.count() / 100 + 1)) << elapsed.count() << " ms";
  for (std::size_t i = 0; i < partials; ++i) EXPECT_EQ(messages[i]["final"], false);
  const json::Value& closing = messages.back();
  EXPECT_EQ(closing["final"], true);
  EXPECT_EQ(closing["mode_used"], "prompt");
  EXPECT_EQ(closing["repair_rounds"], 0);
  // The last message carries the same object as the tool's result, complete with its 60 items.
  EXPECT_EQ(closing["object_partial"], json::parse(out.content)["object"]);
  EXPECT_EQ(closing["object_partial"]["items"].size(), 60u);

  server.answer({streamed});
  // One slot and no reads: the first partial fills the channel and later messages find it full.
  // The receiver stays in scope, so the channel is full rather than closed.
  auto [full_tx, full_rx] = async::mpsc::channel<ToolStreamEvent>(1);
  ToolContext full;
  full.stream_tx = full_tx;
  const ToolOutput unread = run(tool, args, full);
  EXPECT_TRUE(unread.success) << unread.content;
}

}  // namespace
}  // namespace nyx::tools::builtin
