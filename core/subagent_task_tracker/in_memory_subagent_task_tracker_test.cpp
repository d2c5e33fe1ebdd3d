/*
 * Drives the task tracker through events and reads the result back through its public calls. The
 * fixture builds a fresh runtime and tracker for each test, and its helpers block until a call has
 * finished, so the steps of a test happen strictly in the written order. The cases cover the
 * normal life of a task, placeholders for unknown ids, cancelling, eviction under a limit, listing
 * and restoring. Cancellation is observed from outside, through a token the test keeps after
 * registering it.
 */
#include "core/subagent_task_tracker/in_memory_subagent_task_tracker.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "async/runtime.hpp"
#include "core/host_env/now_ms.hpp"

namespace nyx::subagent_task_tracker {
namespace {

using events::AgentEvent;
using events::SubagentEnd;
using events::SubagentProgress;
using events::SubagentStart;

class TrackerTest : public ::testing::Test {
 protected:
  // Swaps in a new tracker, so it has to come before any event or token of the test; whatever the
  // old tracker held is lost.
  void use_limit(std::size_t limit) { tracker = std::make_unique<InMemorySubagentTaskTracker>(limit); }

  // record_event takes its event by reference; e stays alive because block_on returns only when
  // the call is done.
  void record(AgentEvent e) { rt.block_on(tracker->record_event(e)); }
  // The child session id is derived from the task id: start("a", 1000) reports child "task-run-a"
  // and description "look a".
  void start(const std::string& id, std::uint64_t started_ms, std::string parent = "parent") {
    record(SubagentStart{id, "task-run-" + id, std::move(parent), "explore", "look " + id, started_ms});
  }
  // Leaving finished_ms at 0 makes the tracker use the current time, so tests that compare end
  // times pass their own.
  void end(const std::string& id, bool success, std::uint64_t finished_ms = 0, std::string output = "out") {
    record(SubagentEnd{id, "task-run-" + id, "explore", std::move(output), success, finished_ms});
  }
  // The returned token is tied to the one handed to the tracker: when the tracker cancels,
  // is_cancelled() turns true here too.
  async::CancellationToken register_token(const std::string& id) {
    async::CancellationToken token;
    rt.block_on(tracker->register_canceller(id, token));
    return token;
  }
  bool cancel(const std::string& id) { return rt.block_on(tracker->cancel(id)); }
  std::optional<SubagentTaskSnapshot> get(const std::string& id) { return rt.block_on(tracker->get(id)); }
  // Keeps the order of list(). Tasks with equal start times come in no fixed order, so tests with
  // ties sort the ids before comparing.
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& s : rt.block_on(tracker->list())) ids.push_back(s.task_id);
    return ids;
  }

  // Declared before the tracker, so the runtime is built first and destroyed last.
  async::Runtime rt{{.worker_threads = 2}};
  std::unique_ptr<InMemorySubagentTaskTracker> tracker = std::make_unique<InMemorySubagentTaskTracker>();
};

TEST_F(TrackerTest, StartThenEndRecordsTheWholeTask) {
  start("a", 1000);
  register_token("a");
  record(SubagentProgress{"a", "task-run-a", "tool_completed", json::Value{{"tool", "read"}}});
  rt.block_on(tracker->record_source_anchors("a", {{"read", "x.txt"}}));
  // The second call replaces the anchors of the first, which is why only the grep anchor is
  // expected below.
  rt.block_on(tracker->record_source_anchors("a", {{"grep", "y.txt"}}));
  end("a", true, 5000, "all done");
  rt.block_on(tracker->clear_canceller("a"));
  const auto s = get("a");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->parent_session_id, "parent");
  EXPECT_EQ(s->child_session_id, "task-run-a");
  EXPECT_EQ(s->status, SubagentStatus::Completed);
  EXPECT_EQ(s->started_ms, 1000u);
  EXPECT_EQ(s->finished_ms, 5000u);
  EXPECT_EQ(s->updated_ms, 5000u);
  EXPECT_EQ(s->output, "all done");
  EXPECT_EQ(s->success, true);
  EXPECT_EQ(s->source_anchors, (std::vector<orchestration::ToolSourceAnchor>{{"grep", "y.txt"}}));
  ASSERT_EQ(s->progress.size(), 1u);
  EXPECT_EQ(s->progress[0].status, "tool_completed");
  EXPECT_FALSE(cancel("a"));  // the token was cleared
}

TEST_F(TrackerTest, EventTimesOfZeroMeanNowAndAStartAheadOfTheClockIsKept) {
  // The clock is read before and after the events, so a time the tracker takes itself must lie
  // between the two readings.
  const std::uint64_t before = now_ms();
  start("now", 0);
  // One hour ahead in milliseconds; both started_ms and updated_ms must keep it and not be pulled
  // back to the clock.
  const std::uint64_t future = before + 3'600'000;
  start("future", future);
  end("now", false);
  const std::uint64_t after = now_ms();
  const auto s = get("now");
  EXPECT_GE(s->started_ms, before);
  EXPECT_LE(s->started_ms, after);
  EXPECT_GE(*s->finished_ms, s->started_ms);
  EXPECT_LE(*s->finished_ms, after);
  EXPECT_EQ(s->status, SubagentStatus::Failed);
  EXPECT_EQ(get("future")->updated_ms, future);
  EXPECT_EQ(get("future")->started_ms, future);
}

TEST_F(TrackerTest, RepeatedStartRefreshesTextsOnly) {
  start("a", 100);
  record(SubagentProgress{"a", "task-run-a", "turn_completed", nullptr});
  // A second start for a known id overwrites the session ids, agent and description, but the first
  // start time, the status and the progress list stay.
  record(SubagentStart{"a", "child-2", "p2", "review", "second", 200});
  const auto s = get("a");
  EXPECT_EQ(s->child_session_id, "child-2");
  EXPECT_EQ(s->parent_session_id, "p2");
  EXPECT_EQ(s->agent, "review");
  EXPECT_EQ(s->description, "second");
  EXPECT_EQ(s->started_ms, 100u);
  // Only a lower bound holds: the progress event carries no time of its own, so updated_ms need
  // not be one of the times given here.
  EXPECT_GE(s->updated_ms, 200u);
  EXPECT_EQ(s->status, SubagentStatus::Running);
  EXPECT_EQ(s->progress.size(), 1u);
}

TEST_F(TrackerTest, UnknownIdsGetPlaceholdersOnlyFromProgressAndEnd) {
  record(SubagentProgress{"p", "child-p", "working", json::Value{{"n", 1}}});
  // An end event names the agent, so this placeholder gets "explore", while the one made from
  // progress has no agent to take.
  end("e", true);
  rt.block_on(tracker->record_source_anchors("nobody", {{"read", "x"}}));
  // An event that is not about subagents must leave no task behind.
  record(events::TextDelta{"hello"});
  const auto p = get("p");
  EXPECT_EQ(p->status, SubagentStatus::Running);
  EXPECT_EQ(p->child_session_id, "child-p");
  EXPECT_EQ(p->agent, "");
  EXPECT_EQ(p->progress.at(0).metadata, (json::Value{{"n", 1}}));
  EXPECT_EQ(get("e")->agent, "explore");
  EXPECT_EQ(get("e")->status, SubagentStatus::Completed);
  EXPECT_FALSE(get("nobody"));
  auto ids = listed_ids();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"e", "p"}));
  // Neither event carries a parent session, so both placeholders share the same default parent.
  EXPECT_EQ(rt.block_on(tracker->list_for_parent("")).size(), 2u);
}

TEST_F(TrackerTest, CancelFiresTheTokenOnceAndTheEndEventKeepsCancelled) {
  start("a", 100);
  EXPECT_FALSE(cancel("a"));  // started, no token yet
  const auto token = register_token("a");
  // Derived before the cancel, to show that firing the registered token also reaches tokens made
  // from it.
  const auto child = token.child_token();
  EXPECT_TRUE(cancel("a"));
  EXPECT_TRUE(child.is_cancelled());
  // The first cancel used up the registration, so a second one finds no token and reports false.
  EXPECT_FALSE(cancel("a"));
  EXPECT_FALSE(cancel("unknown"));
  auto s = get("a");
  EXPECT_EQ(s->status, SubagentStatus::Cancelled);
  // Cancelling alone sets no end time; that waits for the end event.
  EXPECT_FALSE(s->finished_ms);
  // The late end event fills in time, output and success, yet its success does not turn Cancelled
  // into Completed.
  end("a", true, 900, "late answer");
  s = get("a");
  EXPECT_EQ(s->status, SubagentStatus::Cancelled);
  EXPECT_EQ(s->finished_ms, 900u);
  EXPECT_EQ(s->output, "late answer");
  EXPECT_EQ(s->success, true);
}

TEST_F(TrackerTest, CancelAfterTheEndEventStillFiresButKeepsTheEnd) {
  use_limit(1);
  start("a", 100);
  const auto token = register_token("a");
  end("a", true, 200, "finished first");
  // The end event leaves the token registered, so cancel still finds and fires it, but a finished
  // status is not changed.
  EXPECT_TRUE(cancel("a"));
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_EQ(get("a")->status, SubagentStatus::Completed);
  // Queued as terminal once only: a second terminal task evicts it.
  start("b", 300);
  // "b" is still running and does not count, so "a" fits the limit of 1 until "b" ends.
  EXPECT_TRUE(get("a"));
  end("b", false);
  EXPECT_FALSE(get("a"));
  EXPECT_EQ(get("b")->status, SubagentStatus::Failed);
}

TEST_F(TrackerTest, SecondEndEventOverwritesTheFirst) {
  start("a", 100);
  end("a", true, 200, "first");
  end("a", false, 300, "second");
  const auto s = get("a");
  EXPECT_EQ(s->status, SubagentStatus::Failed);
  EXPECT_EQ(s->finished_ms, 300u);
  EXPECT_EQ(s->output, "second");
}

TEST_F(TrackerTest, LimitTwoKeepsTheLastTwoTerminalTasksAndDropsTheirTokensUnfired) {
  use_limit(2);
  for (const char* id : {"a", "b", "c", "running"}) start(id, 100);
  const auto token_a = register_token("a");
  end("a", true);
  end("a", false);  // already terminal: not queued twice
  end("b", true);
  EXPECT_TRUE(cancel("c") == false);
  register_token("c");
  // Cancelling makes "c" terminal at once, without an end event. The terminal order is then a, b,
  // c, one more than the limit of 2, so "a" is dropped.
  EXPECT_TRUE(cancel("c"));
  auto ids = listed_ids();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "running"}));
  // Eviction removed the token of "a" together with the task but did not fire it, so the cancel
  // below returns false.
  EXPECT_FALSE(token_a.is_cancelled());
  EXPECT_FALSE(cancel("a"));
  // A progress report after eviction starts a new placeholder.
  record(SubagentProgress{"a", "task-run-a", "late", nullptr});
  EXPECT_EQ(get("a")->status, SubagentStatus::Running);
}

TEST_F(TrackerTest, LimitZeroDropsATaskAsSoonAsItEnds) {
  use_limit(0);
  start("a", 1);
  start("b", 2);
  end("a", true);
  register_token("b");
  // Reports true because the token was fired, even though the task itself is evicted in the same
  // call.
  EXPECT_TRUE(cancel("b"));
  EXPECT_TRUE(listed_ids().empty());
}

TEST_F(TrackerTest, WithoutALimitNothingIsEvicted) {
  for (int i = 0; i < 20; ++i) {
    start("t" + std::to_string(i), 100 + i);
    end("t" + std::to_string(i), true);
  }
  EXPECT_EQ(listed_ids().size(), 20u);
}

TEST_F(TrackerTest, ListsOrderByStartAndFilterByExactParent) {
  // Started out of time order and under a parent that differs only in case, so both the sorting
  // and the exact match are put to the test.
  start("late", 300, "Parent");
  start("early", 100, "parent");
  start("middle", 200, "parent");
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"early", "middle", "late"}));
  std::vector<std::string> ids;
  for (const auto& s : rt.block_on(tracker->list_for_parent("parent"))) ids.push_back(s.task_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"early", "middle"}));
  EXPECT_TRUE(rt.block_on(tracker->list_for_parent("PARENT")).empty());
}

TEST_F(TrackerTest, ReplaceSnapshotsRestoresTasksThatCountAgainstTheLimitAndDropsTokens) {
  use_limit(1);
  start("live", 1);
  const auto token = register_token("live");
  SubagentTaskSnapshot done;
  done.task_id = "old";
  done.status = SubagentStatus::Completed;
  SubagentTaskSnapshot first = done;
  first.output = "first";
  SubagentTaskSnapshot running;
  running.task_id = "was-running";
  // Two snapshots share the id "old"; only the first has an output, so a missing output shows that
  // the later one was kept.
  rt.block_on(tracker->replace_snapshots({first, done, running}));
  EXPECT_FALSE(get("live"));
  EXPECT_FALSE(get("old")->output);  // the later of the two wins
  EXPECT_FALSE(cancel("live"));
  EXPECT_FALSE(token.is_cancelled());
  start("n1", 10);
  // With a limit of 1 the restored "old" fills the only place, so the end of "n1" pushes it out,
  // and the end of "n2" then pushes out "n1".
  end("n1", true);
  EXPECT_FALSE(get("old")) << "a restored finished task counts against the limit";
  start("n2", 10);
  end("n2", true);
  auto ids = listed_ids();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"n2", "was-running"}));
  EXPECT_EQ(get("was-running")->status, SubagentStatus::Running);
  // A task restored as running still accepts its end event like one started here.
  end("was-running", false);
  EXPECT_EQ(get("was-running")->status, SubagentStatus::Failed);
}

// More finished tasks restored than the limit: those that ended longest ago
// go at once, by their end time (a cancelled one without it, by its update).
TEST_F(TrackerTest, ReplaceSnapshotsBeyondTheLimitKeepsTheLatestFinished) {
  // The times that count are 10, 20, 25 and 30, so a limit of 2 drops ended-10 and ended-20. The
  // latter was updated at 40, which would have saved it if the update time were preferred to the
  // end time.
  use_limit(2);
  auto finished = [](std::string id, SubagentStatus status, std::optional<std::uint64_t> finished_ms,
                     std::uint64_t updated_ms) {
    SubagentTaskSnapshot s;
    s.task_id = std::move(id);
    s.status = status;
    s.started_ms = 1;
    s.finished_ms = finished_ms;
    s.updated_ms = updated_ms;
    return s;
  };
  SubagentTaskSnapshot running;
  running.task_id = "running";
  rt.block_on(
      tracker->replace_snapshots({finished("ended-30", SubagentStatus::Completed, 30, 30), running,
                                  finished("cancelled-25", SubagentStatus::Cancelled, std::nullopt, 25),
                                  finished("ended-10", SubagentStatus::Failed, 10, 10),
                                  finished("ended-20", SubagentStatus::Completed, 20, 40)}));
  auto ids = listed_ids();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"cancelled-25", "ended-30", "running"}));
  start("new", 50);
  // The queue is now cancelled-25, ended-30, new; the front one goes.
  end("new", true);
  ids = listed_ids();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"ended-30", "new", "running"}));
}

}  // namespace
}  // namespace nyx::subagent_task_tracker
