/*
 * Holds a delegated task in four ways, lets go of it each time, and checks that one end comes out
 * with the expected text, success and anchors. The cases share the fixture's tracker and event
 * channel: a lifetime is built on both, the case's coroutine drives it on the runtime, and the
 * handle is dropped there. The stream is then read through ends() and compared with what the
 * tracker stored under the same id, so the two records must agree.
 */
#include "core/delegation/task/delegated_task_lifetime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "core/subagent_task_tracker/in_memory_subagent_task_tracker.hpp"

namespace nyx::tools::task {
namespace {

using subagent_task_tracker::SubagentStatus;
using Lifetime = std::shared_ptr<DelegatedTaskLifetime>;

struct DelegatedTaskLifetimeTest : ::testing::Test {
  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> tracker =
      std::make_shared<subagent_task_tracker::InMemorySubagentTaskTracker>();
  async::broadcast::Sender<events::AgentEvent> events = async::broadcast::channel<events::AgentEvent>(64);
  // Declared after the channel because members are initialised in order; subscribing here puts the
  // receiver in place before a test's lifetime sends anything.
  async::broadcast::Receiver<events::AgentEvent> seen = events.subscribe();

  // Every end on the stream: waits at most 30 s for the first, then takes
  // what else is there.
  std::vector<events::SubagentEnd> ends() {
    std::vector<events::SubagentEnd> out;
    // The closure needs a name that outlives block_on: the coroutine reads its captured `this`
    // from the closure object.
    auto first = [this]() -> async::Awaitable<std::optional<events::SubagentEnd>> {
      for (;;) {
        auto r = co_await seen.recv();
        auto* e = std::get_if<events::AgentEvent>(&r);
        if (!e) co_return std::nullopt;
        if (const auto* end = e->get_if<events::SubagentEnd>()) co_return *end;
      }
    };
    auto timed = rt.block_on(async::with_timeout(std::chrono::seconds(30), first()));
    // The outer value is empty when the 30 s pass, the inner one when the stream yields something
    // other than an event; both return an empty list, which fails the test's size check.
    if (!timed || !*timed) return out;
    out.push_back(std::move(**timed));
    for (;;) {
      auto r = seen.try_recv();
      auto* e = std::get_if<events::AgentEvent>(&r);
      if (!e) return out;
      if (const auto* end = e->get_if<events::SubagentEnd>()) out.push_back(*end);
    }
  }
};

// However the holder leaves, the task ends once, in the tracker and on the
// stream, and the tracker can no longer cancel it.
TEST_F(DelegatedTaskLifetimeTest, EveryWayOutEndsTheTaskOnce) {
  struct Case {
    std::string name;
    std::function<async::Awaitable<void>(Lifetime)> hold;  // the lifetime is dropped after it
    std::string output;
    bool success;
    std::size_t anchors;
  };
  const std::vector<Case> cases = {
      {"its own end, given twice",
       [](Lifetime t) -> async::Awaitable<void> {
         co_await t->announce("parent", "d", 1);
         // The second end differs in output, success and anchors, so whichever part of it got
         // through would break the expected "first", true, 1.
         co_await t->end("first", true, DelegatedTaskLifetime::Anchors{{"read", "a.txt"}});
         co_await t->end("second", false, std::nullopt);
       },
       "first", true, 1},
      {"left after its start",
       [](Lifetime t) -> async::Awaitable<void> { co_await t->announce("parent", "d", 1); },
       "Task failed: run ended abnormally", false, 0},
      {"left after a start sent before it was recorded",
       [](Lifetime t) -> async::Awaitable<void> {
         // record_start is not awaited here, yet the tracker must hold a failed snapshot for the
         // id afterwards.
         t->send_start("parent", "d", 1);
         co_return;
       },
       "Task failed: run ended abnormally", false, 0},
      {"failed before its child, then left",
       [](Lifetime t) -> async::Awaitable<void> {
         t->send_start("parent", "d", 1);
         co_await t->record_start();
         co_await t->end_before_child("Unknown agent type: 'x'");
       },
       "Task failed before child execution started: Unknown agent type: 'x'", false, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh id for each case, "task-1" to "task-4", keeps an earlier case's snapshot from
    // answering for a later one.
    const std::string id = "task-" + std::to_string(++n);
    async::CancellationToken token;
    auto lifetime = std::make_shared<DelegatedTaskLifetime>(tracker, events, nullptr, id, "explore");
    EXPECT_EQ(lifetime->session_id(), "task-run-" + id);
    rt.block_on(lifetime->register_canceller(token));
    // Dropped on the runtime, as a run's frame is.
    rt.block_on([](Lifetime held, auto hold) -> async::Awaitable<void> {
      co_await hold(held);
      held.reset();
    }(std::move(lifetime), c.hold));
    const auto got = ends();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].task_id, id);
    EXPECT_EQ(got[0].output, c.output);
    EXPECT_EQ(got[0].success, c.success);
    auto snapshot = rt.block_on(tracker->get(id));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->status, c.success ? SubagentStatus::Completed : SubagentStatus::Failed);
    EXPECT_EQ(snapshot->output, c.output);
    EXPECT_EQ(snapshot->source_anchors.size(), c.anchors);
    EXPECT_FALSE(rt.block_on(tracker->cancel(id)));
    EXPECT_FALSE(token.is_cancelled());
  }
}

}  // namespace
}  // namespace nyx::tools::task
