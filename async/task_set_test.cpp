/*
 * Runs TaskSet against a two-worker Runtime, covering completion order, aborting, destruction,
 * shutdown and task ids. The timed tests share a ManualClock with their tasks and wait until the
 * expected number of sleepers is parked before moving it, so the tasks are already asleep when
 * time advances. The abort tests park their tasks on a token that is not cancelled, which leaves
 * an abort as the way out.
 */
#include "async/task_set.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "async/cancellation_token.hpp"
#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "testing/eventually.hpp"

namespace nyx::async {
namespace {

using namespace std::chrono_literals;

class TaskSetTest : public ::testing::Test {
 protected:
  Runtime rt{{.worker_threads = 2}};
};

// A negative v throws after the sleep, so a failure takes its place in completion order just as a
// value does.
Awaitable<int> after(std::shared_ptr<ManualClock> clock, Clock::Duration d, int v) {
  co_await clock->sleep(d);
  if (v < 0) throw std::runtime_error("negative");
  co_return v;
}

TEST_F(TaskSetTest, OutcomesArriveAsTimeMoves) {
  auto clock = std::make_shared<ManualClock>();
  auto set = std::make_shared<TaskSet<int>>();
  // The one-argument spawn() uses the runtime of the calling thread, so the spawning happens
  // inside block_on.
  rt.block_on([](std::shared_ptr<TaskSet<int>> set, std::shared_ptr<ManualClock> clock) -> Awaitable<void> {
    set->spawn(after(clock, 3s, 3));
    set->spawn(after(clock, 1s, 1));
    set->spawn(after(clock, 2s, -2));
    co_return;
  }(set, clock));
  // The set is a parameter, not a capture: the coroutine frame keeps its own copy, while the
  // closure dies at the end of this statement with the task still running.
  auto joiner = rt.spawn([](std::shared_ptr<TaskSet<int>> set) -> Awaitable<std::vector<int>> {
    std::vector<int> got;
    while (auto r = co_await set->join_next()) got.push_back(r->ok() ? std::move(*r).get() : 0);
    co_return got;
  }(set));
  ASSERT_TRUE(clock->wait_for_sleepers(3));
  for (int i = 0; i < 3; ++i) {
    clock->advance_to_next();
    // size() counts finished outcomes until they are joined, so 2, 1 and 0 show that the joiner
    // has taken each one before the clock moves again.
    ASSERT_TRUE(testing::eventually([&] { return set->size() == static_cast<std::size_t>(2 - i); }));
  }
  // Spawned as 3s, 1s, 2s but joined by deadline: 1, then the failure recorded as 0, then 3.
  EXPECT_EQ(rt.block_on(joiner.join()), (std::vector<int>{1, 0, 3}));
}

TEST_F(TaskSetTest, AbortAllReportsAbortedOutcomes) {
  CancellationToken never;
  auto outcomes = rt.block_on([](CancellationToken never) -> Awaitable<std::vector<bool>> {
    TaskSet<void> set;
    for (int i = 0; i < 5; ++i) set.spawn(never.cancelled());
    // Aborting only requests a stop. The tasks stay in the set until they finish, so join_all()
    // still yields five outcomes.
    set.abort_all();
    std::vector<bool> aborted;
    auto all = co_await set.join_all();
    for (auto& r : all) aborted.push_back(r.aborted());
    co_return aborted;
  }(never));
  EXPECT_EQ(outcomes, std::vector<bool>(5, true));
}

TEST_F(TaskSetTest, DestroyingTheSetAbortsItsTasks) {
  CancellationToken never;
  std::atomic<int> wound_down{0};
  auto waiter = [](CancellationToken t, std::atomic<int>* n) -> Awaitable<void> {
    struct Count {
      std::atomic<int>* n;
      ~Count() { ++*n; }
    } c{n};
    co_await t.cancelled();
  };
  rt.block_on([&]() -> Awaitable<void> {
    TaskSet<void> set;
    for (int i = 0; i < 4; ++i) set.spawn(waiter(never, &wound_down));
    // The set is a local of this coroutine, so its destructor requests the aborts here, without
    // waiting; hence the polling below.
    co_return;
  }());
  EXPECT_TRUE(testing::eventually([&] { return wound_down.load() == 4; })) << wound_down.load();
}

TEST_F(TaskSetTest, ShutdownWaitsForWindDown) {
  CancellationToken never;
  int left = rt.block_on([](CancellationToken never) -> Awaitable<int> {
    TaskSet<void> set;
    for (int i = 0; i < 3; ++i) set.spawn(never.cancelled());
    co_await set.shutdown();
    // shutdown() joins until nothing is running or finished, so the size is 0 without polling.
    co_return static_cast<int>(set.size());
  }(never));
  EXPECT_EQ(left, 0);
}

TEST_F(TaskSetTest, JoinNextWithIdNamesTheTaskSpawnReturned) {
  auto clock = std::make_shared<ManualClock>();
  auto set = std::make_shared<TaskSet<int>>();
  auto ids = rt.block_on([](std::shared_ptr<TaskSet<int>> set,
                            std::shared_ptr<ManualClock> clock) -> Awaitable<std::vector<std::uint64_t>> {
    std::vector<std::uint64_t> ids;
    ids.push_back(set->spawn(after(clock, 2s, 20)));
    ids.push_back(set->spawn(after(clock, 1s, 10)));
    co_return ids;
  }(set, clock));
  ASSERT_NE(ids[0], ids[1]);
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  // One step passes both deadlines, so the two tasks may finish in either order; results are
  // therefore compared by id.
  clock->advance(2s);
  std::map<std::uint64_t, int> by_id;
  for (int i = 0; i < 2; ++i) {
    auto r = rt.block_on(set->join_next_with_id());
    ASSERT_TRUE(r);
    by_id[r->first] = std::move(r->second).get();
  }
  EXPECT_EQ(by_id, (std::map<std::uint64_t, int>{{ids[0], 20}, {ids[1], 10}}));
  EXPECT_FALSE(rt.block_on(set->join_next_with_id()));
}

}  // namespace
}  // namespace nyx::async
