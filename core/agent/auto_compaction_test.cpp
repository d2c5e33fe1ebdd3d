/*
 * Drives maybe_auto_compact through a fixture with a scripted model, a manual clock and a
 * capturing log sink, so that time limits pass without real waiting. Each test queues the model's
 * reply before the run that consumes it, then reads the outcome from the stored history, the
 * warnings and the compaction event. Two tests go past the fixture's path and check the budget
 * arithmetic and compact_messages directly.
 */
#include "core/agent/auto_compaction.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/agent/turn_test_support.hpp"
#include "core/compaction/compact_messages.hpp"
#include "testing/eventually.hpp"
#include "testing/llm/scripted_llm_client.hpp"

namespace nyx::agent {
namespace {

using namespace std::chrono_literals;
using compaction::CompactionBudget;
using llm::ContentBlock;
using llm::Message;
using Reply = testing::ScriptedLlmClient::Reply;

// Even positions are user questions and odd ones assistant answers, so conversation(100) runs from
// "question 0" to "answer 99", the two texts the summary test looks for.
std::vector<Message> conversation(std::size_t n) {
  std::vector<Message> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(i % 2 == 0 ? Message::user("question " + std::to_string(i))
                             : Message{"assistant", {ContentBlock::Text{"answer " + std::to_string(i)}}, {}});
  }
  return out;
}

TEST(CompactionBudgetTest, TargetAndLimitFollowTheClampedThreshold) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::size_t max, fixed;
    float threshold;
    CompactionBudget want;
  };
  // Each target is the window times the clamped threshold times 0.6: 200000 at 0.8 gives 96000,
  // and taking off 6000 fixed tokens leaves 90000 for messages. At the lower clamp, 200000 * 0.05
  // * 0.6 gives 6000. A window of 0 still gives 1 for both, never 0.
  for (const Case& c : {Case{200000, 6000, 0.8f, {200000, 96000, 90000}},
                        Case{1000, 10000, 0.8f, {1000, 480, 480}},    // fixed above target: min(target, 512)
                        Case{200000, 0, 0.0f, {200000, 6000, 6000}},  // threshold clamped up to 0.05
                        Case{200000, 0, 2.0f, {200000, 120000, 120000}},  // and down to 1.0
                        Case{200000, 0, nan, {200000, 102000, 102000}},   // not finite: 0.85
                        Case{0, 0, 0.8f, {0, 1, 1}}}) {
    EXPECT_EQ(CompactionBudget::for_auto_compaction(c.max, c.fixed, c.threshold), c.want)
        << c.max << " " << c.fixed;
  }
}

class CompactionTest : public ::testing::Test {
 protected:
  // With a window of 1000, 900 used tokens read as a share of 0.9. The threshold keeps its
  // default, which 900 has to reach.
  CompactionTest() {
    loop_.config.auto_compact = true;
    loop_.config.max_context_tokens = 1000;
  }
  // The sink also captures Info lines, such as the one logged when compaction starts, so these are
  // filtered out.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& e : sink_->events()) {
      if (e.level == log::Level::Warn) out.push_back(e.message);
    }
    return out;
  }
  bool compact(std::uint64_t used) {
    return rt_.block_on(
        maybe_auto_compact(loop_, state_, std::string("s-1"), used, 100, events_.sender(), cancel_));
  }
  // Draining empties the channel, so a test that loops sees only the events of its current round.
  std::optional<events::ContextCompacted> compacted_event() {
    for (auto& e : events_.drain()) {
      if (const auto* c = e.get_if<events::ContextCompacted>()) return *c;
    }
    return std::nullopt;
  }

  async::Runtime rt_{{.worker_threads = 2}};
  // Members are initialised in declaration order: scoped_ needs sink_, and loop_ needs llm_ and
  // clock_, so those have to stay above them.
  std::shared_ptr<log::CaptureSink> sink_ = std::make_shared<log::CaptureSink>(log::Level::Info);
  log::ScopedSink scoped_{sink_};
  std::shared_ptr<testing::ScriptedLlmClient> llm_ = std::make_shared<testing::ScriptedLlmClient>();
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  AgentLoop loop_ = test::loop_over(llm_, clock_);
  std::shared_ptr<ExecutionLoopState> state_ = test::state_with(conversation(100));
  test::EventChannel events_;
  async::CancellationToken cancel_;
};

// Sizes are in bytes. A change to one of these texts that alters its length has to change the
// number here too.
TEST_F(CompactionTest, TextsHaveTheirSizes) {
  EXPECT_EQ(compaction::kSummaryHeader.size(), 70u);
  EXPECT_EQ(compaction::kCompactionSystemPrompt.size(), 236u);
  EXPECT_EQ(compaction::kCompactionPromptTemplate.size(), 1331u);
}

TEST_F(CompactionTest, SummaryReplacesTheHistoryWithItsMessageAndARecentTail) {
  // The blanks and the newline around the reply check trimming: the stored message and the event
  // both hold just "The summary.".
  llm_->push_text("  The summary.\n");
  EXPECT_TRUE(compact(900));
  const auto& m = state_->messages;
  ASSERT_GE(m.size(), 2u);
  // One summary message and a tail of at most 20 recent ones.
  ASSERT_LE(m.size(), 21u);
  EXPECT_EQ(m[0].text(), std::string(compaction::kSummaryHeader) + "The summary.");
  EXPECT_EQ(m.back().text(), "answer 99");
  // The summary call sees all 100 messages and the fixed system prompt, without tools.
  const auto call = llm_->calls().at(0);
  EXPECT_FALSE(call.streaming());
  EXPECT_EQ(call.system_prompt, std::string(compaction::kCompactionSystemPrompt));
  EXPECT_TRUE(call.tools.empty());
  const std::string request = call.messages.at(0).text();
  EXPECT_NE(request.find("question 0"), std::string::npos);
  EXPECT_NE(request.find("answer 99"), std::string::npos);
  const auto event = compacted_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->session_id, "s-1");
  EXPECT_EQ(event->before_messages, 100u);
  EXPECT_EQ(event->after_messages, m.size());
  // The event carries a fraction, 900 / 1000, and not a percentage of 90.
  EXPECT_FLOAT_EQ(event->percent_before, 0.9f);
  EXPECT_EQ(event->summary, std::optional<std::string>("The summary."));
}

TEST_F(CompactionTest, FiresOnlyFromTheThreshold) {
  struct Case {
    bool enabled;
    std::size_t window;
    float threshold;
    std::uint64_t used;
    bool fires;
  };
  // The threshold itself counts: 799 of 1000 stays below 0.8 and 800 meets it. Unlike the budget,
  // the check does not clamp, so 0.0 fires with no tokens used and 1.5 does not fire at 1400.
  for (const Case& c : {Case{false, 1000, 0.8f, 900, false}, Case{true, 0, 0.8f, 900, false},
                        Case{true, 1000, 0.8f, 799, false}, Case{true, 1000, 0.8f, 800, true},
                        Case{true, 1000, std::numeric_limits<float>::quiet_NaN(), 1000, false},
                        Case{true, 1000, 0.0f, 0, true}, Case{true, 1000, 1.5f, 1400, false}}) {
    loop_.config.auto_compact = c.enabled;
    loop_.config.max_context_tokens = c.window;
    loop_.config.auto_compact_threshold = c.threshold;
    state_ = test::state_with({Message::user("only one")});  // too short to summarise: no call
    EXPECT_EQ(compact(c.used), c.fires) << c.used << " " << c.threshold;
  }
  EXPECT_EQ(llm_->call_count(), 0u);
}

TEST_F(CompactionTest, FailedOrEmptySummaryKeepsTheHistory) {
  struct Case {
    Reply reply;
    std::string error;
  };
  // The second reply is whitespace only. It is empty once trimmed and is treated as a failure, so
  // it cannot replace the history with a bare header.
  for (const Case& c : {Case{Reply::fail("model down"), "Failed to generate conversation summary"},
                        Case{Reply::answer(testing::ScriptedLlmClient::text_response(" \n\t ")),
                             "Compaction model returned an empty summary"}}) {
    // Warnings would otherwise add up over the rounds and break the comparison with a single
    // entry.
    sink_->clear();
    llm_->push(c.reply);
    EXPECT_TRUE(compact(900));
    EXPECT_EQ(state_->messages.size(), 100u);
    EXPECT_EQ(warnings(), std::vector<std::string>{"Auto-compact summary generation failed"});
    // Only the outermost message is logged, so the first case shows the wrapper's text and not
    // "model down".
    for (const auto& e : sink_->events()) {
      if (e.level == log::Level::Warn) EXPECT_EQ(log::field_text(*e.field("error")), c.error);
    }
    EXPECT_FALSE(compacted_event());  // nothing changed, nothing reported
  }
}

TEST_F(CompactionTest, TimeLimitKeepsThePrunedHistoryAndReportsIt) {
  // Old tool outputs big enough to be pruned, then a summary that never comes.
  std::vector<Message> history;
  // Each result shares its id with the call before it, as a real tool exchange would.
  for (int i = 0; i < 3; ++i) {
    const std::string id = "c" + std::to_string(i);
    history.push_back(Message{"assistant", {ContentBlock::ToolUse{id, "read", json::Value::object()}}, {}});
    history.push_back(Message::tool_result(id, std::string(4000, 'x'), false));
  }
  history.push_back(Message::user("go on"));
  for (std::optional<std::uint64_t> configured :
       {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0)}) {
    sink_->clear();
    // The previous round pruned its state, so each round starts again from the full history.
    state_ = test::state_with(history);
    loop_.config.llm_api_timeout_ms = configured;
    llm_->push(Reply::hang());
    // Spawned and not blocked on, because this thread has to move the clock while the task waits.
    auto task =
        rt_.spawn(maybe_auto_compact(loop_, state_, std::nullopt, 900, 100, events_.sender(), cancel_));
    // The timeout must already be asleep on the clock. Advancing earlier would set its deadline
    // after the jump, and the hanging call would never end.
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    // An unset limit needs the full 60000 ms, while a configured 0 was raised to 1 ms.
    clock_->advance(configured ? 1ms : 60000ms);
    EXPECT_TRUE(rt_.block_on(task.join()));
    EXPECT_EQ(warnings(),
              std::vector<std::string>{"Auto-compact summary generation timed out; keeping current context"});
    for (const auto& e : sink_->events()) {
      if (e.level != log::Level::Warn) continue;
      const auto* timeout = e.field("timeout_ms");
      ASSERT_NE(timeout, nullptr) << (e.field("error") ? log::field_text(*e.field("error")) : "");
      EXPECT_EQ(log::field_text(*timeout), configured ? "1" : "60000");
    }
    // Pruning changes the content of messages but removes none, so the lists differ while their
    // lengths agree.
    EXPECT_NE(state_->messages, history);  // pruned
    EXPECT_EQ(state_->messages.size(), history.size());
    const auto event = compacted_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->before_messages, event->after_messages);
    EXPECT_EQ(event->session_id, "");
    EXPECT_FALSE(event->summary);
  }
}

TEST_F(CompactionTest, CancellationKeepsTheHistory) {
  llm_->push(Reply::hang());
  auto task =
      rt_.spawn(maybe_auto_compact(loop_, state_, std::string("s-1"), 900, 100, events_.sender(), cancel_));
  // Waits until the model call is in flight, so that the cancellation hits a running summary and
  // not the steps before it.
  ASSERT_TRUE(testing::eventually([&] { return llm_->call_count() == 1; }));
  cancel_.cancel();
  // Still true, since the result says that compaction fired and not that it succeeded.
  EXPECT_TRUE(rt_.block_on(task.join()));
  EXPECT_EQ(state_->messages.size(), 100u);
  // The token and the scoped client's own cancellation may be seen first.
  const auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_TRUE(w[0] == "Auto-compact cancelled before summary generation completed" ||
              w[0] == "Auto-compact summary generation failed")
      << w[0];
}

TEST_F(CompactionTest, ShortOrUnsplittableHistoriesAreNotSummarised) {
  const auto budget = CompactionBudget::for_auto_compaction(200000, 0, 0.8f);
  auto call = Message{"assistant", {ContentBlock::ToolUse{"c1", "read", json::Value::object()}}, {}};
  // In the second history the only possible cut would part a tool call from its result, so two
  // messages are still not enough for a summary.
  for (const auto& history : {std::vector<Message>{Message::user("one")},
                              std::vector<Message>{call, Message::tool_result("c1", "out", false)}}) {
    auto got = rt_.block_on(compaction::compact_messages("s", history, llm_, budget));
    EXPECT_FALSE(got);
  }
  EXPECT_EQ(llm_->call_count(), 0u);
}

}  // namespace
}  // namespace nyx::agent
