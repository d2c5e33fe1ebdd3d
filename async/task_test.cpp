#include "async/task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "async/cancellation_token.hpp"
#include "async/clock.hpp"
#include "async/notify.hpp"
#include "async/runtime.hpp"
#include "base/log.hpp"
#include "testing/eventually.hpp"

namespace nyx::async {
namespace {

using namespace std::chrono_literals;

class TaskTest : public ::testing::Test {
 protected:
  Runtime rt{{.worker_threads = 2}};
};

TEST_F(TaskTest, JoinReturnsTheValueOrTheException) {
  auto ok = rt.spawn([]() -> Awaitable<std::string> { co_return "done"; }());
  EXPECT_EQ(rt.block_on(ok.join()), "done");
  auto bad = rt.spawn([]() -> Awaitable<int> {
    throw std::runtime_error("task failed");
    co_return 0;
  }());
  EXPECT_THROW(rt.block_on(bad.join()), std::runtime_error);
}

TEST_F(TaskTest, SecondJoinIsRefused) {
  auto h = rt.spawn([]() -> Awaitable<int> { co_return 1; }());
  EXPECT_EQ(rt.block_on(h.join()), 1);
  EXPECT_THROW(rt.block_on(h.join()), std::logic_error);
}

// Counts steps; each step ends in awaits that only an abort can break.
Awaitable<void> stepper(CancellationToken never, std::atomic<int>* steps, bool swallow) {
  for (;;) {
    ++*steps;
    if (swallow) {
      try {
        co_await never.cancelled();
      } catch (...) {
        // The abort is swallowed here, but the await below throws at once.
      }
    }
    co_await never.cancelled();
  }
}

TEST_F(TaskTest, AbortedWorkStopsAtItsNextAwait) {
  for (bool swallow : {false, true}) {
    SCOPED_TRACE(swallow);
    CancellationToken never;
    std::atomic<int> steps{0};
    auto h = rt.spawn(stepper(never, &steps, swallow));
    while (steps.load() == 0) std::this_thread::yield();
    rt.block_on(h.abort());
    EXPECT_TRUE(h.is_finished());
    EXPECT_EQ(steps.load(), 1);
    auto r = rt.block_on(h.join_result());
    EXPECT_TRUE(r.aborted());
  }
}

TEST_F(TaskTest, JoinOfAnAbortedTaskThrowsTaskAborted) {
  CancellationToken never;
  auto h = rt.spawn(never.cancelled());
  h.request_abort();
  EXPECT_THROW(rt.block_on(h.join()), TaskAborted);
}

TEST_F(TaskTest, AbortAfterFinishKeepsTheResult) {
  auto h = rt.spawn([]() -> Awaitable<int> { co_return 3; }());
  while (!h.is_finished()) std::this_thread::yield();
  rt.block_on(h.abort());
  EXPECT_EQ(rt.block_on(h.join()), 3);
}

TEST_F(TaskTest, DroppingTheHandleAbortsDetachingDoesNot) {
  auto clock = std::make_shared<ManualClock>();
  std::atomic<int> finished{0}, ended{0};
  auto sleeper = [](std::shared_ptr<ManualClock> c, std::atomic<int>* finished,
                    std::atomic<int>* ended) -> Awaitable<void> {
    struct End {
      std::atomic<int>* n;
      ~End() { ++*n; }
    } end{ended};
    co_await c->sleep(1s);
    ++*finished;
  };
  { auto dropped = rt.spawn(sleeper(clock, &finished, &ended)); }
  EXPECT_TRUE(testing::eventually([&] { return ended.load() == 1; }));
  EXPECT_EQ(finished.load(), 0);

  rt.spawn(sleeper(clock, &finished, &ended)).detach();
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(1s);
  ASSERT_TRUE(testing::eventually([&] { return ended.load() == 2; }));
  EXPECT_EQ(finished.load(), 1);
}

TEST_F(TaskTest, DetachedFailureIsLoggedNotFatal) {
  auto sink = std::make_shared<log::CaptureSink>();
  log::ScopedSink scoped(sink);
  rt.spawn([]() -> Awaitable<void> {
      throw std::runtime_error("lost failure");
      co_return;
    }())
      .detach();
  // A handle dropped after its task failed loses the failure too.
  auto h = rt.spawn([]() -> Awaitable<void> {
    throw std::runtime_error("dropped failure");
    co_return;
  }());
  while (!h.is_finished()) std::this_thread::yield();
  h = JoinHandle<void>();
  testing::eventually([&] { return sink->events().size() >= 2; });
  auto events = sink->events();
  ASSERT_EQ(events.size(), 2u);
  std::set<std::string> errors;
  for (const auto& e : events) {
    EXPECT_EQ(e.level, log::Level::Error);
    EXPECT_EQ(e.message, "detached task failed");
    errors.insert(log::field_text(*e.field("error")));
  }
  EXPECT_EQ(errors, (std::set<std::string>{"lost failure", "dropped failure"}));
}

// Deferred tasks wait behind the spawner's current step: none has run while
// it has not suspended, whatever the idle workers, and all run once it waits.
TEST_F(TaskTest, DeferredSpawnStartsOnceTheSpawnerSuspends) {
  auto outer = rt.spawn([]() -> Awaitable<std::pair<int, int>> {
    std::atomic<int> runs{0};
    std::vector<JoinHandle<void>> started;
    for (int i = 0; i < 8; ++i) {
      started.push_back(spawn_deferred([](std::atomic<int>* r) -> Awaitable<void> {
        r->fetch_add(1);
        co_return;
      }(&runs)));
    }
    const int before = runs.load();
    for (auto& h : started) co_await h.join();
    co_return std::pair(before, runs.load());
  }());
  EXPECT_EQ(rt.block_on(outer.join()), std::pair(0, 8));
}

TEST_F(TaskTest, SpawnOnAPlainExecutor) {
  boost::asio::io_context ctx;
  auto h = spawn(ctx.get_executor(), []() -> Awaitable<int> { co_return 9; }());
  ctx.run();
  EXPECT_TRUE(h.is_finished());
}

// An abort that reaches a task on a never-blocking strand (a deferred spawn)
// while its finish is already queued there: the task's state is freed by that
// finish, so nothing of the abort may still be queued behind it. Driven on one
// thread, so the strand's order is exact: the wake-up, then the abort, then a
// probe that sees the body done and the finish still pending.
TEST(TaskAbortTest, AbortQueuedBetweenTheLastStepAndTheFinishOfADeferredTask) {
  boost::asio::io_context ctx;
  auto gate = std::make_shared<Notify>();
  bool body_done = false;
  auto st = detail::start_task(
      detail::deferring(ctx.get_executor()),
      [](std::shared_ptr<Notify> g, bool* done) -> Awaitable<void> {
        co_await g->wait();
        *done = true;
      }(gate, &body_done),
      nullptr);
  std::weak_ptr<detail::TaskState<void>> state = st;
  JoinHandle<void> handle(std::move(st));
  ctx.poll();
  ASSERT_FALSE(body_done) << "parked at the gate";

  gate->notify_one();           // queues the last step on the strand
  handle = JoinHandle<void>();  // dropped: queues the abort behind it
  bool finish_pending_after_abort = false;
  boost::asio::post(state.lock()->strand(), [&] {
    auto s = state.lock();
    finish_pending_after_abort = body_done && s && !s->finished() && s->abort_requested();
  });
  ctx.run();

  EXPECT_TRUE(finish_pending_after_abort) << "the abort ran between the last step and the finish";
  EXPECT_TRUE(state.expired()) << "the finish released the task while the abort had been delivered";
}

}  // namespace
}  // namespace nyx::async
