// What every event store does, run against each one.
#include "flow/store/event_store.hpp"

#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "async/task_set.hpp"
#include "base/time/clock.hpp"
#include "flow/error/flow_error.hpp"
#include "flow/store/local_file/local_file_event_store.hpp"
#include "flow/store/memory/in_memory_event_store.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::flow {
namespace {

using E = FlowEvent;

// The file store checks the history before each append: every run starts
// with its creation.
FlowEvent creation() { return E::RunCreated{WorkflowSpec::host_embedded("wf", "1", "m.js", "run"), {}}; }

// One store under test: a label for the test names and a factory that receives a directory, which
// the memory store ignores.
struct StoreKind {
  const char* name;
  std::function<std::shared_ptr<FlowEventStore>(const std::filesystem::path&)> make;
};

// The members are built in this order and destroyed in reverse. The store needs the path from
// `tmp`, and it is gone before the directory and the runtime are.
class EventStoreTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  async::Runtime rt{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 4}};
  nyx::testing::TempDir tmp{"nyx-flow-store"};
  std::shared_ptr<FlowEventStore> store = GetParam().make(tmp / "runs");

  template <class T>
  T run(async::Awaitable<T> work) {
    return rt.block_on(std::move(work));
  }
  // Runs an operation that is expected to throw and returns its error. It takes a callable, not an
  // Awaitable, so the coroutine is also created inside the try; `op` lives until block_on returns,
  // which keeps the lambda's captures valid while the coroutine uses them.
  FlowError failure(std::function<async::Awaitable<void>()> op) {
    try {
      rt.block_on(op());
    } catch (const FlowError& e) {
      return e;
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so a FlowError still
    // has to be returned.
    ADD_FAILURE() << "no error";
    return FlowError::runtime("no error");
  }
  FlowError conflict(std::string run, std::uint64_t expected) {
    return failure([this, run, expected]() -> async::Awaitable<void> {
      co_await store->append_if_sequence(run, expected, E::RunStarted{});
    });
  }
  FlowError list_failure(std::string run) {
    return failure([this, run]() -> async::Awaitable<void> { co_await store->list(run); });
  }
};

TEST_P(EventStoreTest, StampsSequencesIdsAndTimes) {
  // Taken before the first append, so it bounds that event's timestamp from below.
  const auto before = time::now();
  const auto first = run(store->append("r1", creation()));
  const auto second = run(store->append("r1", E::RunFailed{"x"}));
  const auto other = run(store->append("r2", creation()));
  EXPECT_EQ(first.sequence, 1u);
  EXPECT_EQ(second.sequence, 2u);
  // Sequences are counted per run: the two events in r1 do not move r2, which starts at 1.
  EXPECT_EQ(other.sequence, 1u);
  EXPECT_EQ(first.run_id, "r1");
  EXPECT_EQ(second.event, FlowEvent(E::RunFailed{"x"}));
  EXPECT_EQ(std::set<std::string>({first.event_id, second.event_id, other.event_id}).size(), 3u);
  EXPECT_EQ(first.event_id.size(), 36u);
  // In the 36-character form, index 14 opens the third group (8 + 1 + 4 + 1 characters come before
  // it), where a version 4 UUID carries its version digit.
  EXPECT_EQ(first.event_id[14], '4');
  EXPECT_LE(before, first.timestamp);
  EXPECT_LE(first.timestamp, second.timestamp);
  // The list must return the very envelopes that append returned, ids and timestamps included.
  EXPECT_EQ(run(store->list("r1")), (std::vector<FlowEventEnvelope>{first, second}));
}

TEST_P(EventStoreTest, CompareAndAppendRefusesAStaleSequenceAndStoresNothing) {
  EXPECT_EQ(run(store->append_if_sequence("r1", 0, creation())).sequence, 1u);
  // Together with the creation this brings the run to sequence 4, the "actual 4" in the message
  // below.
  for (const char* id : {"s1", "s2", "s3"}) run(store->append("r1", E::StepCreated{id, "n", 1, {}}));

  const auto stale = conflict("r1", 0);
  EXPECT_EQ(stale.kind(), FlowError::Kind::EventConflict);
  EXPECT_STREQ(stale.what(), "event sequence conflict for run r1: expected 0, actual 4");
  // Still four events: the refused one left no trace.
  EXPECT_EQ(run(store->list("r1")).size(), 4u);

  // No history is made for a run that had none.
  const auto unknown = conflict("r9", 3);
  // A run without events counts as being at 0, so expecting 3 is a conflict and not a RunNotFound.
  EXPECT_STREQ(unknown.what(), "event sequence conflict for run r9: expected 3, actual 0");
  EXPECT_EQ(list_failure("r9").kind(), FlowError::Kind::RunNotFound);
  EXPECT_EQ(run(store->list_run_ids()), (std::vector<std::string>{"r1"}));
  // The refusal did not use up a number either: 4 is still the last sequence, and the next event
  // gets 5.
  EXPECT_EQ(run(store->append_if_sequence("r1", 4, E::RunStarted{})).sequence, 5u);
}

// Eight tasks race to create the same run, each expecting sequence 0. The comparison and the
// append must be one step in the store; otherwise two writers could both see 0 and both win.
TEST_P(EventStoreTest, OfWritersExpectingOneSequenceExactlyOneWins) {
  constexpr int kWriters = 8;
  const auto outcomes =
      run([](std::shared_ptr<FlowEventStore> s) -> async::Awaitable<std::vector<std::string>> {
        async::TaskSet<std::string> writers;
        for (int i = 0; i < kWriters; ++i) {
          // The store is a parameter, not a capture, because the lambda object is a temporary that
          // is gone after this statement, while parameters are kept in the coroutine's own frame.
          // The outer coroutine gets its store the same way.
          writers.spawn([](std::shared_ptr<FlowEventStore> s) -> async::Awaitable<std::string> {
            try {
              co_return "won " +
                  std::to_string((co_await s->append_if_sequence("r1", 0, creation())).sequence);
            } catch (const FlowError& e) {
              co_return e.what();
            }
          }(s));
        }
        std::vector<std::string> out;
        for (auto& r : co_await writers.join_all()) out.push_back(std::move(r).get());
        co_return out;
      }(store));
  // The order of the outcomes does not matter, only how often each text occurs; a multiset keeps
  // the repeated conflict messages.
  std::multiset<std::string> got(outcomes.begin(), outcomes.end());
  EXPECT_EQ(got.count("won 1"), 1u);
  // The other seven all report "actual 1", because only the winner's event was ever stored.
  EXPECT_EQ(got.count("event sequence conflict for run r1: expected 0, actual 1"), kWriters - 1u);
}

TEST_P(EventStoreTest, ListsRunIdsInByteOrder) {
  EXPECT_TRUE(run(store->list_run_ids()).empty());
  EXPECT_STREQ(list_failure("r1").what(), "workflow run not found: r1");
  // Appended out of order, so neither insertion order nor a case-insensitive sort would pass: "B"
  // (0x42) comes before "a" (0x61), and "a" before the longer "a1".
  for (const char* id : {"b", "a", "B", "a1"}) run(store->append(id, creation()));
  EXPECT_EQ(run(store->list_run_ids()), (std::vector<std::string>{"B", "a", "a1", "b"}));
}

// The trailing lambda names each instance after its StoreKind, so a failing test ends in /memory
// or /file. GoogleTest requires these names to be unique and free of characters such as spaces or
// dashes.
INSTANTIATE_TEST_SUITE_P(
    Stores, EventStoreTest,
    ::testing::Values(StoreKind{"memory",
                                [](const std::filesystem::path&) -> std::shared_ptr<FlowEventStore> {
                                  return std::make_shared<InMemoryEventStore>();
                                }},
                      StoreKind{"file",
                                [](const std::filesystem::path& root) -> std::shared_ptr<FlowEventStore> {
                                  return std::make_shared<LocalFileEventStore>(root);
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

// The memory store also accepts RunStarted as a run's first event, which the fixture avoids
// because of the file store's history check.
TEST(InMemoryEventStore, TakesAnyRunIdAndSharesNothingWithAnotherStore) {
  async::Runtime rt(async::Runtime::Options{.worker_threads = 1, .blocking_threads = 1});
  InMemoryEventStore a, b;
  for (const char* id : {"", "a/b", "a.b"})
    EXPECT_EQ(rt.block_on(a.append(id, E::RunStarted{})).sequence, 1u);
  // The empty id sorts first, then "." (0x2E) before "/" (0x2F).
  EXPECT_EQ(rt.block_on(a.list_run_ids()), (std::vector<std::string>{"", "a.b", "a/b"}));
  EXPECT_TRUE(rt.block_on(b.list_run_ids()).empty());
}

}  // namespace
}  // namespace nyx::flow
