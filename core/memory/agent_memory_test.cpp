/*
 * Exercises AgentMemory against a file-backed store, with a manual clock and date source so that
 * ages and prune ticks are under the tests' control. Coroutines are driven to completion from the
 * test thread through run, while the prune task runs on the runtime, so the pruning tests
 * synchronise by waiting for sleepers on the clock or by polling. Which of the two factory helpers
 * a test uses matters: the prune task starts only when construction happens inside the runtime.
 */
#include "core/memory/agent_memory.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "async/timeout.hpp"
#include "base/log.hpp"
#include "memory/store_test_fixture.hpp"

namespace nyx::memory {
namespace {

using Strings = std::vector<std::string>;

class AgentMemoryTest : public StoreTest {
 protected:
  // Constructs on the test thread, which has no current runtime, so a prune policy given here
  // leads to a warning and no task.
  std::shared_ptr<AgentMemory> make(MemoryConfig config = {}) {
    return AgentMemory::with_config(open(), config, clock, dates);
  }
  // Built on a runtime thread, where the prune task can start.
  std::shared_ptr<AgentMemory> make_in_runtime(std::shared_ptr<FileMemoryStore> store, MemoryConfig config) {
    // The inputs are coroutine parameters rather than captures, so they live in the coroutine's
    // own frame.
    return rt.block_on([](std::shared_ptr<FileMemoryStore> s, MemoryConfig c,
                          std::shared_ptr<async::ManualClock> k,
                          DateClock d) -> async::Awaitable<std::shared_ptr<AgentMemory>> {
      co_return AgentMemory::with_config(s, c, k, d);
    }(store, config, clock, dates));
  }
};

TEST_F(AgentMemoryTest, ShortTermListIsBoundedAndFollowsMerges) {
  auto memory = make();
  std::string first_id;
  // One more than the default limit of 100, so exactly the first item is pushed out.
  for (int i = 0; i < 101; ++i) {
    auto stored = run(memory->remember_item(
        MemoryItem::create("distinct memory number " + std::to_string(i) + " about things")));
    if (i == 0) first_id = stored.id;
  }
  auto list = memory->get_short_term();
  ASSERT_EQ(list.size(), 100u);
  EXPECT_NE(list.front().id, first_id);
  EXPECT_EQ(list.front().content, "distinct memory number 1 about things");

  // A merge into a remembered item replaces it in place.
  auto merged = run(memory->remember_item(
      MemoryItem::create("Distinct memory number 50, about things!").with_importance(0.9f)));
  EXPECT_EQ(merged.content, "Distinct memory number 50, about things!");
  list = memory->get_short_term();
  EXPECT_EQ(list.size(), 100u);
  // Number 0 was dropped, so number 1 sits at index 0 and number 50 at index 49; the merge must
  // not move it.
  EXPECT_EQ(list[49].id, merged.id);
  EXPECT_EQ(list[49].content, "Distinct memory number 50, about things!");

  memory->clear_short_term();
  EXPECT_TRUE(memory->get_short_term().empty());
  // 101 stored items: the merge added no record, and clearing the short-term list left the store
  // alone.
  EXPECT_EQ(run(memory->stats()), (MemoryStats{101, 0, 0}));

  MemoryConfig none;
  // With a limit of 0 the item is pushed and dropped within the same call, yet still reaches the
  // store.
  none.max_short_term = 0;
  auto unbuffered = AgentMemory::with_config(open(), none, clock, dates);
  run(unbuffered->remember_item(MemoryItem::create("kept in the store only")));
  EXPECT_TRUE(unbuffered->get_short_term().empty());
}

TEST_F(AgentMemoryTest, PatternMemories) {
  auto memory = make();
  auto success = run(memory->remember_success_item("build it", {}, "done"));
  EXPECT_EQ(success.content, "Success: build it\nTools: \nResult: done");
  EXPECT_EQ(success.tags, (Strings{"success", "pattern"}));
  EXPECT_EQ(success.metadata.at("tools"), "");
  EXPECT_EQ(success.importance, 0.8f);
  // The repeated tool name checks that duplicates survive in both the content and the tags.
  auto failure = run(memory->remember_failure_item("deploy", "timeout", {"bash", "bash"}));
  EXPECT_EQ(failure.content, "Failure: deploy\nError: timeout\nAttempted tools: bash, bash");
  EXPECT_EQ(failure.tags, (Strings{"failure", "avoid", "bash", "bash"}));
  EXPECT_EQ(failure.metadata,
            (std::map<std::string, std::string>{{"error", "timeout"}, {"prompt", "deploy"}}));
  // Both are scored at the same moment, so the importance of 0.9 against 0.8 decides.
  EXPECT_GT(failure.relevance_score(dates.now()), success.relevance_score(dates.now()));
  auto with_tools = run(memory->remember_success_item("grep", {"grep", "ls"}, "ok"));
  EXPECT_EQ(with_tools.metadata.at("tools"), "grep,ls");
  EXPECT_EQ(run(memory->recall_by_tags({"failure"}, 5)).size(), 1u);
}

TEST_F(AgentMemoryTest, ForgetStatsAndPermit) {
  auto memory = make();
  EXPECT_EQ(run(memory->stats()), (MemoryStats{0, 0, 0}));
  auto a = run(memory->remember_item(MemoryItem::create("forget me")));
  run(memory->forget(a.id));
  EXPECT_TRUE(memory->get_short_term().empty());
  EXPECT_EQ(run(memory->stats()).long_term_count, 0u);
  // Forgetting an unknown id must complete without throwing.
  run(memory->forget("never-stored"));

  // A store that refuses the delete leaves the lists alone.
  auto b = run(memory->remember_item(MemoryItem::create("stays listed")));
  // Puts a directory where the store keeps its index file, which makes the delete fail with an
  // error.
  std::filesystem::remove(dir / "index.json");
  std::filesystem::create_directory(dir / "index.json");
  EXPECT_THROW(run(memory->forget(b.id)), Error);
  EXPECT_EQ(memory->get_short_term().size(), 1u);

  auto permit = memory->try_begin_llm_extraction();
  EXPECT_TRUE(permit);
  // The temporary result is empty, so it releases nothing and the first permit stays in force.
  EXPECT_FALSE(memory->try_begin_llm_extraction());
  permit.reset();
  // This permit is a temporary that dies at the end of the statement, so the permit is free again
  // for the immediate wait below.
  EXPECT_TRUE(memory->try_begin_llm_extraction());

  // What a closing session waits for: at once when no extraction holds the
  // permit, else until the one holding it lets go.
  run(memory->llm_extraction_settled());
  auto held = memory->try_begin_llm_extraction();
  ASSERT_TRUE(held);
  // The release may come before the wait starts or during it; the wait has to finish either way.
  std::thread releaser([&] {
    std::this_thread::yield();
    held.reset();
  });
  // The timeout turns a missed wake-up into a failed expectation instead of a test that hangs.
  const bool settled =
      run(async::with_timeout(std::chrono::seconds(10), memory->llm_extraction_settled())).has_value();
  // Joined before the last check, so the thread is done with the captured permit and the flag is
  // known to be cleared.
  releaser.join();
  EXPECT_TRUE(settled) << "the release woke the wait";
  EXPECT_TRUE(memory->try_begin_llm_extraction()) << "settled means free";
}

TEST_F(AgentMemoryTest, PruneTaskRunsAtOnceEveryIntervalAndStopsWithItsOwner) {
  auto store = open();
  // Low importance and, after the clock moves on, an age of 100 days make this item one that the
  // default policy removes.
  auto old = MemoryItem::create("stale note", dates.now()).with_importance(0.1f);
  run(store->store(old));
  advance_days(100);
  MemoryConfig config;
  config.prune_policy = PrunePolicy{};
  config.prune_interval_secs = 3600;
  auto memory = make_in_runtime(store, config);
  ASSERT_TRUE(clock->wait_for_sleepers(1));  // the first pass ran and the task waits for the next tick
  EXPECT_EQ(run(store->count()), 0u);

  auto second = MemoryItem::create("another stale note", dates.now()).with_importance(0.1f);
  // Backdated by 100 days in seconds, since an item stamped now would be too fresh for the tick to
  // prune.
  second.timestamp.seconds -= 100 * 86400;
  run(store->store(second));
  // Exactly one interval, which just reaches the deadline the task sleeps on.
  clock->advance(std::chrono::seconds(3600));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  // The tick woke the task; it pruned before sleeping again.
  while (run(store->count()) != 0u) std::this_thread::yield();

  // Drops the last reference, whose destructor cancels the task; the task ends on the runtime, so
  // the loop below waits for its sleeper to vanish.
  memory.reset();
  while (clock->sleepers() != 0) std::this_thread::yield();
  run(store->store(second));
  // Ten hours would cover ten ticks of 3600 seconds, so the stale item surviving shows that no
  // task is left.
  clock->advance(std::chrono::hours(10));
  EXPECT_EQ(clock->sleepers(), 0u);
  EXPECT_EQ(run(store->count()), 1u);
}

TEST_F(AgentMemoryTest, AFailedPrunePassIsAWarningWithTheErrorsMessage) {
  auto store = open();
  run(store->store(item("a", "an item whose file no longer parses")));
  // Overwrites the item's file with incomplete JSON, so the prune pass fails while reading it.
  tmp.write("mem/items/a.json", "{");
  auto sink = std::make_shared<log::CaptureSink>();
  // Installed before the memory is built, because the first pass starts straight away.
  log::ScopedSink scoped(sink);
  MemoryConfig config;
  config.prune_policy = PrunePolicy{};
  config.prune_interval_secs = 3600;
  auto memory = make_in_runtime(store, config);
  ASSERT_TRUE(clock->wait_for_sleepers(1));  // the failed first pass is over; the task waits on
  std::vector<std::string> warnings;
  // Keeps just the warnings, so log events of other levels can't disturb the exact comparison.
  for (const auto& e : sink->events()) {
    if (e.level == log::Level::Warn) warnings.push_back(e.message);
  }
  EXPECT_EQ(warnings, Strings{"memory prune failed: EOF while parsing an object at line 1 column 1"});
  memory.reset();
}

TEST_F(AgentMemoryTest, PruneConfigurationEdges) {
  MemoryConfig config;
  config.prune_policy = PrunePolicy{};
  auto sink = std::make_shared<log::CaptureSink>();
  {
    log::ScopedSink scoped(sink);
    auto memory = make(config);  // the test thread has no runtime
    // No sleeper on the clock means that no prune task was started.
    EXPECT_EQ(clock->sleepers(), 0u);
  }
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].message, "memory prune policy configured but no async runtime is available");
  // The policy is still set, so an interval of 0 is rejected; the error comes before the runtime
  // is looked up, so it also shows on this thread.
  config.prune_interval_secs = 0;
  EXPECT_THROW(make(config), Error);
}

}  // namespace
}  // namespace nyx::memory
