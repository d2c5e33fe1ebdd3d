/*
 * Runs single model turns of the agent loop against a scripted client, a recording clock and
 * recording hooks, and checks what each turn leaves behind. A test usually queues replies on the
 * client, runs the turn through `turn` or `failure`, then compares the returned outcome, the
 * events, the waits, the log and the conversation state. Google Test builds a new fixture for each
 * test, but within one test the state, clock, hooks and event channel carry over from turn to
 * turn. Cases that need a clean start therefore replace the member concerned before the next turn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/budget_exhausted.hpp"
#include "core/agent/execution_state.hpp"
#include "core/agent/stream_interruption_retry_delay.hpp"
#include "core/agent/turn_test_support.hpp"
#include "core/error/code_error.hpp"
#include "testing/eventually.hpp"
#include "testing/llm/scripted_llm_client.hpp"

namespace nyx::agent {
namespace {

using namespace std::chrono_literals;
using llm::StreamEvent;
using Reply = testing::ScriptedLlmClient::Reply;

class LlmTurnTest : public ::testing::Test {
 protected:
  LlmTurnTest() {
    loop_.config.hook_engine = hooks_;
    loop_.config.tools = {llm::ToolDefinition{"read", "Reads a file", json::Value::object()}};
  }

  // Blocks the test thread until the coroutine ends. Only a streamed turn gets an event sender, so
  // a plain turn adds nothing to `events_`.
  LlmTurnOutcome turn(bool streamed, bool finalization = false) {
    std::optional<events::AgentEventSender> tx;
    if (streamed) tx = events_.sender();
    return rt_.block_on(loop_.execute_llm_turn(state_, std::string("system"), "prompt", tx, cancel_,
                                               std::string("s-1"), finalization));
  }
  // Returns the text of the exception and keeps the exception itself in `error_`, so that a test
  // can also check its type. A turn that succeeds gives "no error", which makes the comparison in
  // the test fail with a readable text.
  std::string failure(bool streamed, bool finalization = false) {
    try {
      turn(streamed, finalization);
    } catch (const std::exception& e) {
      error_ = std::current_exception();
      return e.what();
    }
    return "no error";
  }
  // Filters by target as well as level, so records from other components caught by the same sink
  // do not disturb exact comparisons.
  std::vector<std::string> logged(log::Level level) const {
    std::vector<std::string> out;
    for (const auto& e : sink_->events()) {
      if (e.level == level && e.target == "nyx_code_core::agent::llm_turn") out.push_back(e.message);
    }
    return out;
  }
  // The recorder holds every kind of hook event in one list; only the error payloads are picked
  // out here, in recorded order.
  std::vector<hooks::OnErrorEvent> on_errors() const {
    std::vector<hooks::OnErrorEvent> out;
    for (const auto& e : hooks_->events()) {
      if (const auto* p = std::get_if<hooks::OnErrorEvent>(&e.payload)) out.push_back(*p);
    }
    return out;
  }

  // Members are built from top to bottom: `scoped_` needs `sink_`, and `loop_` needs `llm_` and
  // `clock_`, so these must stay above their users. The runtime comes first and is thus destroyed
  // last.
  async::Runtime rt_{{.worker_threads = 2}};
  std::shared_ptr<log::CaptureSink> sink_ = std::make_shared<log::CaptureSink>(log::Level::Info);
  log::ScopedSink scoped_{sink_};
  std::shared_ptr<testing::ScriptedLlmClient> llm_ = std::make_shared<testing::ScriptedLlmClient>();
  std::shared_ptr<test::RecordingClock> clock_ = std::make_shared<test::RecordingClock>();
  std::shared_ptr<test::RecordingHooks> hooks_ = std::make_shared<test::RecordingHooks>();
  AgentLoop loop_ = test::loop_over(llm_, clock_);
  std::shared_ptr<ExecutionLoopState> state_ = test::state_with({llm::Message::user("hi")});
  test::EventChannel events_;
  async::CancellationToken cancel_;
  std::exception_ptr error_;
};

TEST_F(LlmTurnTest, StreamedTurnSendsStartDeltasEndAndKeepsOnlyTheFinalResponse) {
  // The fourth count, 3, is there to show that the state's totals leave it out, while the first
  // three are added.
  llm::TokenUsage usage{10, 5, 15, 3, std::nullopt};
  auto response = testing::ScriptedLlmClient::text_response(
      "Hello", {llm::ToolCall{"c1", "read", json::Value{{"path", "a"}}}}, usage);
  response.stop_reason = "tool_use";
  // The deltas say something else than the final response; items after Done
  // are never read.
  llm_->push(Reply::stream({StreamEvent::TextDelta{"Hel"}, StreamEvent::ToolUseStart{"c1", "read"},
                            StreamEvent::ToolInputDelta{"{}", "c1"}, StreamEvent::Done{response},
                            StreamEvent::TextDelta{"late"}}));
  const LlmTurnOutcome out = turn(true);

  EXPECT_EQ(events_.tags(), (std::vector<std::string>{"turn_start", "text_delta", "tool_start",
                                                      "tool_input_delta", "turn_end"}));
  EXPECT_EQ(out.turn, 1u);
  ASSERT_EQ(out.tool_calls.size(), 1u);
  EXPECT_EQ(out.tool_calls[0].name, "read");
  ASSERT_EQ(state_->messages.size(), 2u);
  EXPECT_EQ(state_->messages[1], response.message);
  // The totals gain the three counts only.
  EXPECT_EQ(state_->total_usage, (llm::TokenUsage{10, 5, 15, std::nullopt, std::nullopt}));
  // The local may share its name with the namespace: a name before `::` is looked up among
  // namespaces and types only, so `hooks::GenerateStartEvent` still resolves.
  const auto hooks = hooks_->events();
  ASSERT_EQ(hooks.size(), 2u);  // generate_start (answered with a block, heeded not) and generate_end
  const auto& start = std::get<hooks::GenerateStartEvent>(hooks[0].payload);
  EXPECT_EQ(start.session_id, "s-1");
  EXPECT_EQ(start.available_tools, std::vector<std::string>{"read"});
  const auto& end = std::get<hooks::GenerateEndEvent>(hooks[1].payload);
  EXPECT_EQ(end.response_text, "Hello");
  EXPECT_EQ(end.usage, (hooks::TokenUsageInfo{10, 5, 15}));
  EXPECT_TRUE(logged(log::Level::Warn).empty());
}

// The threshold is the number of attempts, and the wait doubles between them: threshold 3 gives
// call, 100 ms, call, 200 ms, call. With 1 or 0 there is one call, no wait, and a message that
// does not mention the breaker.
TEST_F(LlmTurnTest, PlainFailuresAreRetriedUnderTheCircuitBreaker) {
  struct Case {
    std::uint32_t threshold;
    std::vector<std::chrono::milliseconds> waits;
    std::string message;
  };
  for (const Case& c :
       {Case{3, {100ms, 200ms}, "LLM circuit breaker triggered: failed after 3 attempt(s): LLM call failed"},
        Case{1, {}, "LLM call failed: LLM call failed"}, Case{0, {}, "LLM call failed: LLM call failed"}}) {
    SCOPED_TRACE(c.threshold);
    // A new client and clock per case let call count and waits start from zero. The hooks are kept
    // on purpose, as their errors are counted over all three cases below.
    llm_ = std::make_shared<testing::ScriptedLlmClient>();
    clock_ = std::make_shared<test::RecordingClock>();
    loop_.llm_client = llm_;
    loop_.config.clock = clock_;
    loop_.config.circuit_breaker_threshold = c.threshold;
    for (int i = 0; i < 3; ++i) llm_->push_error("connection reset");
    sink_->clear();

    EXPECT_EQ(failure(false), c.message);
    // A threshold of 0 still makes one call, hence the lower bound of 1.
    EXPECT_EQ(llm_->call_count(), std::max<std::size_t>(c.threshold, 1));
    EXPECT_EQ(clock_->waits(), c.waits);
    EXPECT_EQ(logged(log::Level::Error), std::vector<std::string>{c.message});
  }
  EXPECT_TRUE(events_.drain().empty());  // no channel, no events
  // The error hook need not have been recorded by the time the turn throws, so the test polls for
  // the three events, one per case, rather than reading them once.
  ASSERT_TRUE(testing::eventually([&] { return on_errors().size() == 3; }));
  const auto e = on_errors()[0];
  EXPECT_EQ(e.error_type, hooks::ErrorType::LlmFailure);
  EXPECT_EQ(e.error_message, "LLM circuit breaker triggered: failed after 3 attempt(s): LLM call failed");
  EXPECT_EQ(json::to_string(e.context), R"({"attempt":3,"turn":1})");
  EXPECT_EQ(state_->messages.size(), 1u);  // no assistant message
}

TEST_F(LlmTurnTest, StreamedTurnRetriesAnOrdinaryFailureOnlyOnce) {
  // Each attempt: the stream cannot be opened and the plain fallback fails too.
  llm_->push_error("open 1").push_error("plain 1").push_error("open 2").push_error("plain 2");
  // Each attempt uses up two queued errors, so four errors make two attempts. The message quotes
  // "open 2" because the last attempt's failure is the one reported.
  EXPECT_EQ(failure(true),
            "LLM circuit breaker triggered: failed after 2 attempt(s): LLM streaming call failed (open 2); "
            "non-streaming fallback also failed");
  EXPECT_EQ(clock_->waits(), std::vector<std::chrono::milliseconds>{100ms});
  const auto tags = events_.tags();
  // An ordinary retry does not repeat `turn_start`; a restart after a broken stream does.
  EXPECT_EQ(tags, (std::vector<std::string>{"turn_start", "error"}));
  // The second attempt logs its fallback but no "will retry", since nothing follows it.
  EXPECT_EQ(
      logged(log::Level::Warn),
      (std::vector<std::string>{"LLM streaming setup failed; falling back to non-streaming completion",
                                "LLM call failed, will retry",
                                "LLM streaming setup failed; falling back to non-streaming completion"}));
}

// Eleven streams are one first attempt plus ten restarts, each cut after a piece of text. Every
// restart announces the same turn number again, so the receiver sees eleven starts of turn 1 and
// then one error.
TEST_F(LlmTurnTest, ElevenBrokenStreamsGiveTenRestartsThenGiveUp) {
  for (int i = 0; i < 11; ++i) llm_->push(Reply::broken_stream({StreamEvent::TextDelta{"par"}}));
  EXPECT_EQ(
      failure(true),
      "LLM response stream interrupted after 10 retries (11 attempts): LLM response stream ended before the "
      "final response");
  const auto all = events_.drain();
  std::size_t starts = 0;
  for (const auto& e : all) {
    if (const auto* s = e.get_if<events::TurnStart>()) {
      ++starts;
      EXPECT_EQ(s->turn, 1u);
    }
  }
  EXPECT_EQ(starts, 11u);
  EXPECT_EQ(all.back().tag(), "error");
  const auto waits = clock_->waits();
  ASSERT_EQ(waits.size(), 10u);
  // The delay starts at 1000 ms, doubles, stops at 30000 ms, and varies by a quarter either way.
  // The fifth is 16000, so 12000 to 20000; the sixth would be 32000 but is held at 30000, so 22500
  // to 37500.
  const std::vector<std::pair<long, long>> ranges = {
      {750, 1250},    {1500, 2500},   {3000, 5000},   {6000, 10000},  {12000, 20000},
      {22500, 37500}, {22500, 37500}, {22500, 37500}, {22500, 37500}, {22500, 37500}};
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_GE(waits[i].count(), ranges[i].first) << i;
    EXPECT_LE(waits[i].count(), ranges[i].second) << i;
  }
  EXPECT_EQ(logged(log::Level::Warn).size(), 10u);
}

TEST_F(LlmTurnTest, RestartDelayStaysInItsRangeForAnyJitter) {
  struct Case {
    std::uint32_t restarts;
    long low, high;
  };
  // The count is of restarts already made, so 0 gives the first range. The largest 32-bit value
  // checks that doubling does not overflow past the cap.
  for (const Case& c : {Case{0, 750, 1250}, Case{4, 12000, 20000}, Case{5, 22500, 37500},
                        Case{10, 22500, 37500}, Case{4294967295u, 22500, 37500}}) {
    // The jitter source is a nanosecond part of a second, so 0 and 999'999'999 are its two ends.
    for (std::uint64_t nanos : {0ull, 1ull, 499'999'999ull, 999'999'999ull}) {
      const auto d = stream_interruption_retry_delay(c.restarts, nanos).count();
      EXPECT_GE(d, c.low) << c.restarts << " " << nanos;
      EXPECT_LE(d, c.high) << c.restarts << " " << nanos;
    }
  }
}

// The last field of `Failed` decides the path: true leads to a restart with a new `turn_start`,
// false to the ordinary retry.
TEST_F(LlmTurnTest, ProviderStreamFailuresRestartOnlyWhenTransient) {
  auto ok = testing::ScriptedLlmClient::text_response("done");
  // A passing trouble is restarted like a dropped connection.
  llm_->push(Reply::stream({StreamEvent::Failed{"server_error", "boom", true}}));
  llm_->push_response(ok);
  EXPECT_EQ(turn(true).response.text(), "done");
  EXPECT_EQ(clock_->waits().size(), 1u);
  EXPECT_EQ(events_.tags(), (std::vector<std::string>{"turn_start", "turn_start", "text_delta", "turn_end"}));

  // Any other is an ordinary failure: retried once after 100 ms when streamed.
  llm_->push(Reply::stream({StreamEvent::Failed{"invalid_request_error", "bad", false}}));
  llm_->push(Reply::stream({StreamEvent::Failed{"invalid_request_error", "bad", false}}));
  EXPECT_EQ(failure(true),
            "LLM circuit breaker triggered: failed after 2 attempt(s): LLM response stream failed "
            "(invalid_request_error): bad");
  // The clock still holds the restart wait from the first half, so only the last entry belongs to
  // this retry.
  EXPECT_EQ(clock_->waits().back(), 100ms);
}

// The refusal comes before the client is called, so no reply is queued and the call count stays at
// 0.
TEST_F(LlmTurnTest, BudgetExhaustionPassesThroughUnreported) {
  loop_.config.budget_guard = std::make_shared<test::FixedBudget>(
      budget::BudgetDecision{budget::BudgetDecision::Deny{"tokens", "spent"}});
  // Streamed or plain, the refusal keeps its own text: it is no failed call.
  for (bool streamed : {true, false}) {
    SCOPED_TRACE(streamed);
    EXPECT_EQ(failure(streamed), "Budget exhausted on 'tokens': spent");
    EXPECT_TRUE(is_budget_exhausted(error_));
  }
  EXPECT_EQ(llm_->call_count(), 0u);
  // These events come from the streamed pass alone, as the plain one has no channel.
  EXPECT_EQ(events_.tags(), (std::vector<std::string>{"turn_start", "budget_threshold_hit"}));
  EXPECT_TRUE(logged(log::Level::Error).empty());
  EXPECT_TRUE(logged(log::Level::Warn).empty());
  EXPECT_TRUE(on_errors().empty());
}

TEST_F(LlmTurnTest, CancellationDuringAWaitEndsTheTurnAtOnce) {
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed);
    // The token of the previous pass is already cancelled, so each pass needs a new one.
    cancel_ = async::CancellationToken();
    // The clock is shared by both passes, so the sleep to cancel at is counted on from the waits
    // recorded so far.
    clock_->cancel_at_sleep(clock_->waits().size() + 1, cancel_);
    if (streamed) {
      llm_->push(Reply::broken_stream({}));  // a restart wait
    } else {
      llm_->push_error("reset");  // a retry wait
    }
    EXPECT_EQ(failure(streamed), "Operation cancelled by user");
    const auto tags = events_.tags();
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "error"), 0);
  }
  EXPECT_TRUE(logged(log::Level::Error).empty());
  EXPECT_TRUE(on_errors().empty());
}

TEST_F(LlmTurnTest, OfferedToolsFollowTheRecentMessagesAndThePermissionChecker) {
  struct HideGit final : permissions::PermissionChecker {
    bool expose_to_model(std::string_view name) const override { return name != "git"; }
    // Allows every call, so that a difference in the offered tools can come only from
    // `expose_to_model`.
    permissions::PermissionDecision check(std::string_view, const json::Value&) const override {
      return permissions::PermissionDecision::Allow;
    }
  };
  auto tool = [](const char* name) { return llm::ToolDefinition{name, "d", json::Value::object()}; };
  loop_.config.tools = {tool("read"), tool("git"), tool("web_fetch")};
  auto offered = [&](const char* prompt) {
    // A new state drops the earlier messages, which would otherwise count as recent too. The
    // prompt argument of `turn` is the same each time, so the choice of tools must come from this
    // message.
    state_ = test::state_with({llm::Message::user(prompt)});
    llm_->push_text("ok");
    turn(false);
    const auto calls = llm_->calls();
    std::vector<std::string> names;
    for (const auto& t : calls.back().tools) names.push_back(t.name);
    return names;
  };
  EXPECT_EQ(offered("Hello!!"), std::vector<std::string>{});
  EXPECT_EQ(offered("please log in"), (std::vector<std::string>{"read", "git"}));
  loop_.config.permission_checker = std::make_shared<HideGit>();
  EXPECT_EQ(offered("please log in"), std::vector<std::string>{"read"});
}

TEST_F(LlmTurnTest, RoundAndTimeLimitsAdmitOnlyTheFinalizationTurn) {
  loop_.config.max_tool_rounds = 50;
  // Fifty turns are done, so the next is number 51, one above the limit, and passes only as the
  // finalization turn.
  state_->turn = 50;
  llm_->push_text("final");
  EXPECT_EQ(turn(false, /*finalization=*/true).turn, 51u);
  EXPECT_TRUE(llm_->calls()[0].tools.empty());                      // no tools in the finalization turn
  EXPECT_EQ(failure(true, true), "Max tool rounds (50) exceeded");  // turn 52
  EXPECT_EQ(events_.tags(), std::vector<std::string>{"error"});
  state_->turn = 50;
  EXPECT_EQ(failure(false), "Max tool rounds (50) exceeded");  // turn 51, not finalization

  // Back to 0 so that the round limit cannot fail the turn before the time limit does.
  state_->turn = 0;
  loop_.config.max_execution_time_ms = 0;
  state_->started_at -= 5s;
  // `rfind` with position 0 matches only at the start, so the rest of the message is left open.
  EXPECT_EQ(failure(true).rfind("Execution timeout after 5 seconds (limit: 0 seconds).", 0), 0u);
  // Reading the tags empties the channel: the earlier "error" is gone and this one is from the
  // timeout.
  EXPECT_EQ(events_.tags(), std::vector<std::string>{"error"});  // before any turn_start
  EXPECT_EQ(logged(log::Level::Warn), std::vector<std::string>{"Execution timeout exceeded"});
}

}  // namespace
}  // namespace nyx::agent
