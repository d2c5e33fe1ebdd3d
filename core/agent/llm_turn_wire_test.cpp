// The model turn over the real OpenAI-compatible client, against the local
// chat-completions server speaking the wire format over loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/execution_state.hpp"
#include "core/agent/turn_test_support.hpp"
#include "core/llm/openai/client.hpp"
#include "testing/llm/openai_fixture.hpp"

namespace nyx::agent {
namespace {

using testing::OpenAiFixture;
namespace transcripts = testing::openai;

// The stream up to (not including) its `n`-th event: cut before its end.
std::string first_events(std::string_view transcript, std::size_t n) {
  // Events end with a blank line, so `at` always stands just after the last complete one. For n =
  // 2 the result runs through the second "\n\n". The transcript must hold at least n events.
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) at = transcript.find("\n\n", at) + 2;
  return std::string(transcript.substr(0, at));
}

class LlmTurnWireTest : public ::testing::Test {
 protected:
  LlmTurnWireTest() {
    client_->with_base_url(server_.base_url() + "/v1/");
    client_->set_clock(client_clock_);
  }

  OpenAiFixture server_;
  async::Runtime rt_{{.worker_threads = 2}};
  std::shared_ptr<llm::openai::OpenAiClient> client_ =
      std::make_shared<llm::openai::OpenAiClient>("sk-test", "gpt-4o-mini");
  // The client and the turn have separate clocks, so a wait made by the client never shows up
  // among the turn's recorded waits.
  std::shared_ptr<async::ManualClock> client_clock_ = std::make_shared<async::ManualClock>(true);
  std::shared_ptr<test::RecordingClock> turn_clock_ = std::make_shared<test::RecordingClock>();
  AgentLoop loop_ = test::loop_over(client_, turn_clock_);
  std::shared_ptr<ExecutionLoopState> state_ = test::state_with({llm::Message::user("Say hello")});
  test::EventChannel events_;
};

TEST_F(LlmTurnWireTest, CutStreamIsRestartedAndARateLimitIsWaitedOut) {
  // Request 1 is cut after two events and makes the turn restart. Request 2, already part of the
  // restarted attempt, is answered with 429 and repeated by the client. Request 3 delivers the
  // whole stream. That is three requests but only one wait of the turn.
  server_.answer({OpenAiFixture::stream(first_events(transcripts::stream_text(), 2)),
                  OpenAiFixture::error(429, transcripts::error_rate_limit(), "1"),
                  OpenAiFixture::stream(transcripts::stream_text())});
  const LlmTurnOutcome out = rt_.block_on(
      loop_.execute_llm_turn(state_, std::nullopt, "Say hello", events_.sender(), {}, std::nullopt, false));
  EXPECT_EQ(out.response.text(), transcripts::stream_text_answer());
  EXPECT_EQ(server_.request_count(), 3u);
  EXPECT_EQ(turn_clock_->waits().size(), 1u);  // one restart; the client waited out the 429 itself
  const auto tags = events_.tags();
  // Stops the test here if there are too few tags, as the fixed indexes below would read past the
  // end.
  ASSERT_GE(tags.size(), 4u);
  EXPECT_EQ(tags[0], "turn_start");
  EXPECT_EQ(tags[1], "text_delta");  // "Hel" of the cut stream
  EXPECT_EQ(tags[2], "turn_start");
  EXPECT_EQ(tags.back(), "turn_end");
  EXPECT_EQ(state_->messages.back().text(), transcripts::stream_text_answer());
  // Only the finished stream adds to the totals; the cut one leaves no usage behind.
  EXPECT_EQ(state_->total_usage.total_tokens, 18u);
}

TEST_F(LlmTurnWireTest, PlainTurnRetriesARefusedRequestUnderTheCircuitBreaker) {
  // Two attempts are the least that allow a retry; with 1 the refusal would end the turn.
  loop_.config.circuit_breaker_threshold = 2;
  server_.answer({OpenAiFixture::error(400, transcripts::error_invalid_request()),
                  OpenAiFixture::completion(transcripts::completion_text())});
  const LlmTurnOutcome out = rt_.block_on(
      loop_.execute_llm_turn(state_, std::nullopt, "Say hello", std::nullopt, {}, std::nullopt, false));
  EXPECT_EQ(out.response.text(), "Hello! How can I help?");
  // The wait is on the turn's clock, which shows that the loop, not the client, repeated the
  // refused request.
  EXPECT_EQ(turn_clock_->waits(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100)});
  EXPECT_EQ(server_.request_count(), 2u);
}

}  // namespace
}  // namespace nyx::agent
