/*
 * Drives the preflight guard through whole sequences of calls and checks what the model, the
 * listeners, the log and the trajectory get to see. GuardRun stands in for the tool turn: it
 * numbers and records a call, runs the guard, and completes the call only if it passed, which
 * feeds the signatures the next guard reads. Each call is reduced to a Step, so a sequence can be
 * compared with a list of expected outcomes. State builds up inside one GuardRun, so the order of
 * calls matters and independent scenarios need a new one.
 */
#include "core/agent/tool_guard_runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "async/mpsc.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/json/parser.hpp"
#include "base/log.hpp"
#include "core/agent/execution_state.hpp"
#include "core/agent/tool_completion_runtime.hpp"
#include "core/agent/tool_result_message.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent {
namespace {

using json::Value;

// The number is the count of attempts, refused and malformed ones included, not the count of
// repeats.
std::string stop_text(int attempts) {
  return "Agent made the same blocked duplicate tool call twice without changing approach; stopping after " +
         std::to_string(attempts) + " tool call attempts";
}
// It says 3 times although it answers the fourth attempt: the count covers executed calls only.
const char* kDuplicateText =
    "Tool 'read' has been called 3 times with identical arguments. Aborting to prevent infinite loop. "
    "Consider "
    "modifying your approach.";

// The id stays empty because GuardRun::call assigns one.
llm::ToolCall call_a() { return {"", "read", Value{{"path", "a.txt"}}}; }
llm::ToolCall call_b() { return {"", "read", Value{{"path", "b.txt"}}}; }
// Takes a Value rather than a string so that cases can also plant a parse error that is not text.
llm::ToolCall malformed(Value parse_error = "expected value at line 1") {
  return {"", "write", Value{{"__parse_error", std::move(parse_error)}}};
}

// What a call came to, as the loop sees it.
struct Step {
  std::string outcome;  // "ran", "answered" or the text the run stopped with
  bool operator==(const Step&) const = default;
  friend void PrintTo(const Step& s, std::ostream* os) { *os << s.outcome; }
};

// Runs calls as the tool turn does around the guards: count, trajectory
// record, guards, then for a passing call a successful run and its completion.
class GuardRun {
 public:
  // Without a sender tx_ stays empty and the guard skips its events. The channel's 64 slots hold
  // what a test sends, since nothing reads it until events() is called.
  explicit GuardRun(bool with_sender) {
    if (with_sender) {
      auto [tx, rx] = async::mpsc::channel<events::AgentEvent>(64);
      tx_ = std::move(tx);
      rx_.emplace(std::move(rx));
    }
  }

  Step call(llm::ToolCall c) {
    c.id = "call-" + std::to_string(++ids_);
    // Counted before the guard runs because the stop text quotes this number: a run that ends on
    // its fifth call reports 5.
    ++state->tool_calls_count;
    trajectory.record_tool_call("s1", state->turn, c);
    auto shared = std::make_shared<const llm::ToolCall>(c);
    // A stopped run surfaces as nyx::Error; its message becomes the step, so a case can expect the
    // exact stop text.
    try {
      const ToolGuardOutcome outcome = rt.block_on(
          handle_tool_preflight_guard(state, shared, ToolGuardSettings{}, trajectory, "s1", tx_, cancel));
      if (outcome == ToolGuardOutcome::Answered) return {"answered"};
    } catch (const nyx::Error& e) {
      return {e.message()};
    }
    NormalizedToolResult result{"contents", {}, std::nullopt, std::nullopt, 0, false};
    // This adds the signature to the recent ones. Without it the guard would find no executed
    // calls and refuse no duplicate. The 7 ms tell an executed call from a refused one, which is
    // recorded with 0.
    complete_tool_call(*state, c, result, std::chrono::milliseconds(7), trajectory, std::string("s1"));
    push_tool_result_message(*state, c.id, result.output, false, {});
    return {"ran"};
  }

  // Drains what is waiting without blocking, so each use returns only the events sent since the
  // one before.
  std::vector<events::AgentEvent> events() {
    std::vector<events::AgentEvent> out;
    if (!rx_) return out;
    for (auto r = rx_->try_recv(); r.value; r = rx_->try_recv()) out.push_back(std::move(*r.value));
    return out;
  }

  // Event type and payload of every line; stamps and sequence numbers left out.
  std::vector<Value> trajectory_records() const {
    // Flushed first, so that records still buffered are in the file when it is read.
    trajectory.flush();
    std::ifstream in(dir / "t.jsonl");
    std::vector<Value> out;
    for (std::string line; std::getline(in, line);) {
      Value v = json::parse(line);
      out.push_back(Value{{"event_type", v["event_type"]}, {"payload", v["payload"]}});
    }
    return out;
  }

  async::Runtime rt{{.worker_threads = 2}};
  // Must stay declared before the recorder, whose initializer uses the path. Members are destroyed
  // in reverse order, so the recorder also goes before the directory.
  nyx::testing::TempDir dir{"nyx-guard"};
  rl_trajectory::RlTrajectoryRecorder trajectory = rl_trajectory::RlTrajectoryRecorder::from_config(
      rl_trajectory::RlTrajectoryConfig{dir / "t.jsonl"},
      [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
  std::shared_ptr<ExecutionLoopState> state = std::make_shared<ExecutionLoopState>();
  async::CancellationToken cancel;

 private:
  int ids_ = 0;
  std::optional<events::AgentEventSender> tx_;
  std::optional<async::mpsc::Receiver<events::AgentEvent>> rx_;
};

std::vector<Step> run_all(GuardRun& run, const std::vector<llm::ToolCall>& calls) {
  std::vector<Step> steps;
  for (const auto& c : calls) steps.push_back(run.call(c));
  return steps;
}

// Throws if the last message does not start with a tool result, which fails the test. The
// reference points into the state's messages, so use it before another call appends to them.
const llm::ContentBlock::ToolResult& last_result(const ExecutionLoopState& state) {
  return std::get<llm::ContentBlock::ToolResult>(state.messages.back().content.at(0).value);
}

TEST(ToolGuard, FourthIdenticalCallIsRefusedAndFifthEndsTheRun) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  GuardRun run(true);
  // The default threshold of 3 lets three identical calls run; the fourth finds three matching
  // signatures and is refused.
  const auto steps = run_all(run, {call_a(), call_a(), call_a(), call_a()});
  EXPECT_EQ(steps, (std::vector<Step>{{"ran"}, {"ran"}, {"ran"}, {"answered"}}));
  EXPECT_EQ(run.state->messages.back(), llm::Message::tool_result("call-4", kDuplicateText, true));
  auto events = run.events();
  ASSERT_EQ(events.size(), 1u);  // only refusals send events here
  const auto* end = events[0].get_if<events::ToolEnd>();
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(*end, (events::ToolEnd{
                      "call-4", "read", Value{{"path", "a.txt"}}, kDuplicateText, 1,
                      Value{{"duplicate_count", 3}, {"guard", "duplicate_tool_call"}, {"threshold", 3}},
                      std::nullopt}));

  EXPECT_EQ(run.call(call_a()), Step{stop_text(5)});
  // Three results of executed calls and two refusals.
  EXPECT_EQ(run.state->messages.size(), 5u);  // the stopping call is answered too
  events = run.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].get_if<events::ToolEnd>(), nullptr);
  EXPECT_EQ(events[1].get_if<events::Error>()->message, stop_text(5));

  // A refused call is a tool call and a result of 0 ms in the trajectory.
  const auto records = run.trajectory_records();
  // Five calls with two records each, the call and then its result. Indexes 6 and 7 therefore
  // belong to the fourth call, the first one refused.
  ASSERT_EQ(records.size(), 10u);
  const Value& refused = records[7]["payload"];
  EXPECT_EQ(records[6]["event_type"], "tool_call");
  EXPECT_EQ(refused["duration_ms"], 0);
  EXPECT_EQ(refused["error_kind"], "duplicate_tool_call");
  EXPECT_EQ(refused["exit_code"], 1);
  // The guard's metadata travels in the tool_end event only; the trajectory stores null.
  EXPECT_EQ(refused["metadata"], nullptr);
  EXPECT_EQ(refused["output"]["text"], kDuplicateText);
  EXPECT_EQ(records[1]["payload"]["duration_ms"], 7);

  std::vector<std::string> logged;
  for (const auto& e : sink->events()) {
    ASSERT_EQ(e.target, "nyx_code_core::agent::tool_guard_runtime");
    logged.push_back(e.message);
  }
  // One warning for each of the two refusals, then the error logged just before the run stops.
  EXPECT_EQ(logged, (std::vector<std::string>{"Duplicate tool call threshold exceeded",
                                              "Duplicate tool call threshold exceeded",
                                              "Agent failed to converge after duplicate guard feedback"}));
  EXPECT_EQ(log::field_text(*sink->events()[0].field("duplicate_count")), "3");
  EXPECT_EQ(log::field_text(*sink->events()[2].field("guarded_count")), "2");
}

TEST(ToolGuard, GuardSequences) {
  const std::string give_up =
      "LLM produced malformed tool arguments 3 time(s) in a row (max_parse_retries=2); giving up";
  struct Case {
    const char* what;
    std::vector<llm::ToolCall> calls;
    std::vector<Step> steps;
  };
  // In the third case the refused duplicate between the malformed calls leaves their count at 1,
  // so the next two bring it to 2 and 3 and the run gives up. In the fourth, call_b clears the
  // refusals but not the three recorded runs of call_a: the next call_a is refused at once as a
  // first offence, and the one after it stops the run on attempt 7. The last case uses four
  // different arguments, so the duplicate guard plays no part.
  const std::vector<Case> cases = {
      {"third malformed call in a row gives up",
       {malformed(), malformed(), malformed()},
       {{"answered"}, {"answered"}, {give_up}}},
      {"a passing call resets the malformed count",
       {malformed(), malformed(), call_b(), malformed(), malformed()},
       {{"answered"}, {"answered"}, {"ran"}, {"answered"}, {"answered"}}},
      {"a refused duplicate does not reset the malformed count",
       {call_a(), call_a(), call_a(), malformed(), call_a(), malformed(), malformed()},
       {{"ran"}, {"ran"}, {"ran"}, {"answered"}, {"answered"}, {"answered"}, {give_up}}},
      {"a passing call clears the duplicate guard",
       {call_a(), call_a(), call_a(), call_a(), call_b(), call_a(), call_a()},
       {{"ran"}, {"ran"}, {"ran"}, {"answered"}, {"ran"}, {"answered"}, {stop_text(7)}}},
      {"a non-text parse error or non-object arguments are well formed",
       {malformed(42),
        malformed(Value{{"at", 1}}),
        {"", "write", Value::array({1})},
        {"", "write", Value("x")}},
       {{"ran"}, {"ran"}, {"ran"}, {"ran"}}},
  };
  for (const auto& c : cases) {
    // Each case gets its own run, so no counters or signatures carry over from the one before.
    GuardRun run(false);
    EXPECT_EQ(run_all(run, c.calls), c.steps) << c.what;
  }
}

TEST(ToolGuard, MalformedRepeatOfExecutedCallsIsADuplicate) {
  GuardRun run(false);
  const llm::ToolCall bad = malformed();
  // The signatures are planted directly because a malformed call is refused before it runs and so
  // would not be remembered through GuardRun.
  for (int i = 0; i < 3; ++i) run.state->remember_tool_signature(bad.name, bad.arguments, true);
  EXPECT_EQ(run.call(bad), Step{"answered"});
  // The duplicate guard answered first, so the malformed count was not touched although the
  // arguments carry a parse error.
  EXPECT_EQ(run.state->convergence.parse_error_count, 0u);
  EXPECT_EQ(run.state->convergence.guarded_duplicate_count, 1u);
  const auto* text = last_result(*run.state).content.get_if<llm::ToolResultContentField::Text>();
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->text.starts_with("Tool 'write' has been called 3 times")) << text->text;
}

TEST(ToolGuard, MalformedCallIsAnsweredWithItsParseError) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  GuardRun run(true);
  EXPECT_EQ(run.call(malformed("bad json")), Step{"answered"});
  EXPECT_EQ(run.state->messages.back(), llm::Message::tool_result("call-1", "Error: bad json", true));
  auto events = run.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].get_if<events::ToolEnd>(),
            (events::ToolEnd{"call-1", "write", Value{{"__parse_error", "bad json"}}, "Error: bad json", 1,
                             std::nullopt, std::nullopt}));
  // Record 0 is the call itself and record 1 its result.
  EXPECT_EQ(run.trajectory_records().at(1)["payload"]["error_kind"], "parse_error");
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].message, "Malformed tool arguments from LLM");
  EXPECT_EQ(log::field_text(*sink->events()[0].field("parse_error_count")), "1");
  EXPECT_EQ(log::field_text(*sink->events()[0].field("max_parse_retries")), "2");
}

TEST(ToolGuard, WithoutASenderTheHistoryStateAndTrajectoryAreTheSame) {
  // The third call_a passes and resets the malformed count to 0, the fourth is refused once, and
  // the two malformed calls after it reach only 2, which is still tolerated. They do not clear the
  // duplicate guard either, so the last call_a is its second refusal and ends the run on attempt
  // 8.
  const std::vector<llm::ToolCall> calls = {call_a(), call_a(),    malformed(), call_a(),
                                            call_a(), malformed(), malformed(), call_a()};
  GuardRun heard(true);
  GuardRun unheard(false);
  const auto steps = run_all(heard, calls);
  EXPECT_EQ(run_all(unheard, calls), steps);
  EXPECT_EQ(steps.back(), Step{stop_text(8)});
  // Makes sure the first run did send events, so that the comparisons below really set a run with
  // events against one without.
  EXPECT_FALSE(heard.events().empty());
  EXPECT_EQ(unheard.state->messages, heard.state->messages);
  EXPECT_EQ(unheard.state->tool_calls_count, heard.state->tool_calls_count);
  EXPECT_EQ(unheard.state->convergence, heard.state->convergence);
  EXPECT_EQ(unheard.trajectory_records(), heard.trajectory_records());
}

}  // namespace
}  // namespace nyx::agent
