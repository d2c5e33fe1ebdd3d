/*
 * Tests the ordered runner for start order, concurrency limit, result order, failures and
 * cancellation. The scheduling tests use branches that stop at a gate: the runner calls on_start
 * as it starts an item, the test opens gates in an order it chooses, and AliveGuard reports each
 * end. Start and end messages on channels let the test wait for events instead of sleeping. The
 * other tests use branches that finish by themselves.
 */
#include "core/ordered_parallel/run_ordered_parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "async/mpsc.hpp"
#include "async/notify.hpp"
#include "async/runtime.hpp"
#include "base/log.hpp"

namespace nyx::ordered_parallel {
namespace {

using Results = std::vector<OrderedParallelResult<std::size_t>>;

// Every branch waits on its own gate; the test sees each start and each end
// (normal or not) on channels, and the most branches alive at once.
struct Probe {
  explicit Probe(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) gates.push_back(std::make_shared<async::Notify>());
  }
  void on_start(std::size_t i) {
    std::lock_guard lock(mu);
    ++alive;
    max_alive = std::max(max_alive, alive);
    // Remembers how many branches had completed at this start, which shows whether the runner
    // waited for a free slot.
    finished_at_start.push_back(finished);
    (void)started_tx.try_send(i);
  }
  void on_end(bool completed) {
    std::lock_guard lock(mu);
    --alive;
    // A branch that was cancelled lowers alive but does not count as finished.
    if (completed) ++finished;
    (void)ended_tx.try_send(completed);
  }

  std::mutex mu;
  int alive = 0;
  int max_alive = 0;
  std::size_t finished = 0;
  std::vector<std::size_t> finished_at_start;  // branches done when each one started
  std::vector<std::shared_ptr<async::Notify>> gates;
  std::pair<async::mpsc::Sender<std::size_t>, async::mpsc::Receiver<std::size_t>> started =
      async::mpsc::channel<std::size_t>(64);
  async::mpsc::Sender<std::size_t>& started_tx = started.first;
  std::pair<async::mpsc::Sender<bool>, async::mpsc::Receiver<bool>> ended = async::mpsc::channel<bool>(64);
  async::mpsc::Sender<bool>& ended_tx = ended.first;
};

// Reports the branch's end however the frame goes away.
struct AliveGuard {
  std::shared_ptr<Probe> probe;
  bool completed = false;
  // Runs on a normal return and also when a cancelled branch is unwound at its gate; completed is
  // still false in that second case.
  ~AliveGuard() { probe->on_end(completed); }
};

async::Awaitable<std::size_t> gated_branch(std::shared_ptr<Probe> probe, std::size_t i) {
  AliveGuard guard{probe};
  co_await probe->gates[i]->wait();
  guard.completed = true;
  // Ten times the index, so a value put in the wrong slot is noticed.
  co_return i * 10;
}

async::Awaitable<Results> run_gated(std::shared_ptr<Probe> probe, std::size_t n, std::size_t limit) {
  std::vector<std::size_t> items(n);
  for (std::size_t i = 0; i < n; ++i) items[i] = i;
  // The lambda holds its own shared_ptr because run_gated is not a coroutine: it returns the
  // runner's awaitable, and its parameters may be gone by the time that runs.
  return run_ordered_parallel_with_limit(std::move(items), limit, [probe](std::size_t i) {
    probe->on_start(i);
    return gated_branch(probe, i);
  });
}

class OrderedParallelTest : public ::testing::Test {
 protected:
  std::size_t next_start(Probe& probe) {
    auto got = rt.block_on(probe.started.second.recv());
    // 99 stands for a closed channel; it is no item index in these tests, so the comparison of
    // starts fails.
    return got.value_or(99);
  }

  // Runs `n` gated items; opens the gates in `release_order`, waiting after
  // each for the start it frees a slot for.
  Results drive(std::shared_ptr<Probe> probe, std::size_t n, std::size_t limit,
                const std::vector<std::size_t>& release_order) {
    // Runs as its own task, because this thread has to open the gates while the runner waits for
    // its branches.
    auto runner = rt.spawn(run_gated(probe, n, limit));
    std::vector<std::size_t> starts;
    // The number of items that can start before any gate opens: 2 for 6 items at limit 2, 1 at
    // limit 0, and 3 for 3 items at limit 10.
    const std::size_t first_wave = std::min(std::max<std::size_t>(limit, 1), n);
    while (starts.size() < first_wave) starts.push_back(next_start(*probe));
    for (std::size_t r : release_order) {
      probe->gates[r]->notify_one();
      // Waiting for the next start before opening another gate keeps two ends from overlapping, so
      // the finished_at_start counts are exact. Once all items have started there is nothing more
      // to wait for.
      if (starts.size() < n) starts.push_back(next_start(*probe));
    }
    std::vector<std::size_t> in_order(n);
    for (std::size_t i = 0; i < n; ++i) in_order[i] = i;
    // Items start in input order, whatever order the gates are opened in.
    EXPECT_EQ(starts, in_order);
    return rt.block_on(runner.join());
  }

  async::Runtime rt{{.worker_threads = 3}};
};

TEST_F(OrderedParallelTest, StartsInItemOrderRefillsOneSlotPerEndAndReturnsItemOrder) {
  struct Case {
    std::size_t n;
    std::size_t limit;
    std::vector<std::size_t> release_order;
    int max_alive;
    std::vector<std::size_t> finished_at_start;
  };
  // In the first case items 0 and 1 start with nothing finished. Opening gate 1 lets item 2 start
  // after 1 end, gate 2 lets item 3 start after 2, gate 3 lets item 4 start after 3, and gate 0
  // lets item 5 start after 4. That gives {0, 0, 1, 2, 3, 4}, and gates 5 and 4 then only end the
  // run.
  const std::vector<Case> cases = {
      // Item 0 is slow: 2, 3 and 4 start while it still runs.
      {6, 2, {1, 2, 3, 0, 5, 4}, 2, {0, 0, 1, 2, 3, 4}},
      // A limit of 0 runs one item at a time.
      {3, 0, {0, 1, 2}, 1, {0, 1, 2}},
      // A limit above the item count starts everything at once.
      {3, 10, {2, 0, 1}, 3, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n=" << c.n << " limit=" << c.limit);
    auto probe = std::make_shared<Probe>(c.n);
    Results results = drive(probe, c.n, c.limit, c.release_order);
    ASSERT_EQ(results.size(), c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
      EXPECT_EQ(results[i].index, i);
      ASSERT_TRUE(results[i].ok());
      EXPECT_EQ(results[i].value(), i * 10);
    }
    // Read without the mutex: the runner has returned, so every branch has ended.
    EXPECT_EQ(probe->max_alive, c.max_alive);
    EXPECT_EQ(probe->finished_at_start, c.finished_at_start);
  }
}

TEST_F(OrderedParallelTest, EmptyListCallsNoBranch) {
  int calls = 0;
  Results results =
      rt.block_on(run_ordered_parallel_with_limit(std::vector<std::size_t>{}, 4, [&](std::size_t i) {
        ++calls;
        // The value is passed as a parameter, which the coroutine keeps in its frame; a capture
        // would live in the temporary lambda and be gone when the coroutine resumes.
        return [](std::size_t v) -> async::Awaitable<std::size_t> { co_return v; }(i);
      }));
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(calls, 0);
}

// How each item's branch ends.
enum class Ending { Value, StdException, String, CString, Int, Cancelled, ThrowsBeforeStart };

// A coroutine because of its co_return, so these exceptions appear when the branch is awaited and
// not when this function is called.
async::Awaitable<std::size_t> ending_branch(Ending ending, std::size_t value) {
  switch (ending) {
    case Ending::StdException: throw std::runtime_error("disk on fire");
    case Ending::String: throw std::string("owned text");
    case Ending::CString: throw "static text";
    case Ending::Int: throw 42;
    // The error Asio reports for a cancelled operation, thrown here without any real cancellation.
    case Ending::Cancelled: throw boost::system::system_error(boost::asio::error::operation_aborted);
    default: co_return value;
  }
}

TEST_F(OrderedParallelTest, FailuresStayInTheirSlotsAndNeighboursKeepTheirValues) {
  const std::vector<Ending> endings = {
      Ending::Value, Ending::StdException, Ending::String,    Ending::CString,
      Ending::Int,   Ending::Value,        Ending::Cancelled, Ending::ThrowsBeforeStart};
  std::vector<std::pair<Ending, std::size_t>> items;
  // Each item carries its position as its value, so results 0 and 5 can be matched to their items.
  for (std::size_t i = 0; i < endings.size(); ++i) items.emplace_back(endings[i], i);
  Results results = rt.block_on(run_ordered_parallel_with_limit(
      std::move(items), 3, [](std::pair<Ending, std::size_t> item) -> async::Awaitable<std::size_t> {
        // This lambda has no co_return and is a plain function, so the throw leaves the call
        // itself before there is an awaitable to spawn. The runner must still give item 7 an
        // entry.
        if (item.first == Ending::ThrowsBeforeStart) throw std::logic_error("no future for you");
        return ending_branch(item.first, item.second);
      }));
  ASSERT_EQ(results.size(), endings.size());
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].index, i);
  EXPECT_EQ(results[0].value(), 0u);
  EXPECT_EQ(results[5].value(), 5u);
  // Item 6 is left out because its cancellation is reported as JoinFailed and not as a panic.
  const std::vector<std::pair<std::size_t, std::string>> failed = {
      {1, "parallel branch panicked: disk on fire"},
      {2, "parallel branch panicked: owned text"},
      {3, "parallel branch panicked: static text"},
      {4, "parallel branch panicked: unknown panic payload"},
      {7, "parallel branch panicked: no future for you"},
  };
  for (const auto& [i, text] : failed) {
    ASSERT_FALSE(results[i].ok()) << i;
    EXPECT_EQ(results[i].error().kind(), OrderedParallelError::Kind::Panicked) << i;
    EXPECT_EQ(results[i].error().to_string(), text);
  }
  // A cancelled branch ended without a value: its task could not be joined.
  ASSERT_FALSE(results[6].ok());
  EXPECT_EQ(results[6].error().kind(), OrderedParallelError::Kind::JoinFailed);
  // Only the prefix is compared, since the rest is the exception's own message.
  EXPECT_TRUE(results[6].error().to_string().starts_with("parallel branch join failed: "));
}

TEST_F(OrderedParallelTest, CancellingTheCallerAbortsRunningBranchesAndStartsNoMore) {
  auto probe = std::make_shared<Probe>(5);
  auto runner = rt.spawn(run_gated(probe, 5, 2));
  // Waits until both slots are taken, so the abort meets two branches already started.
  EXPECT_EQ(next_start(*probe), 0u);
  EXPECT_EQ(next_start(*probe), 1u);
  // Aborting the runner destroys its task set, which in turn aborts the two branches waiting at
  // their gates.
  rt.block_on(runner.abort());
  // Both running branches wind down without finishing their work.
  EXPECT_EQ(rt.block_on(probe->ended.second.recv()), std::optional<bool>(false));
  // Two end messages mean both guards have run, so the counts below are final.
  EXPECT_EQ(rt.block_on(probe->ended.second.recv()), std::optional<bool>(false));
  std::lock_guard lock(probe->mu);
  // Two starts out of five items: the slots freed by the abort were not refilled with items 2 to
  // 4.
  EXPECT_EQ(probe->finished_at_start.size(), 2u);
  EXPECT_EQ(probe->alive, 0);
  EXPECT_EQ(probe->finished, 0u);
}

TEST(OrderedParallelIndexTest, TakeRemovesTheEntry) {
  std::unordered_map<std::uint64_t, std::size_t> map{{7, 2}};
  EXPECT_EQ(take_ordered_index(map, 7), std::optional<std::size_t>(2));
  // The first call erased the entry for task 7, so the same id now gives nothing.
  EXPECT_EQ(take_ordered_index(map, 7), std::nullopt);
}

}  // namespace
}  // namespace nyx::ordered_parallel
