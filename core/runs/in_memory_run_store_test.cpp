/*
 * Checks the run store through its public operations: eviction of runs, trimming of events,
 * paging, status marks, bulk replacement and the agreement of the different ways to append. The
 * fixture drives each awaitable to its end before the next starts, so results depend on the order
 * of calls and not on scheduling. Expected sequences and counts follow from the small limits given
 * to each store. Two tests also measure records with serialized_event_record_len, to compare the
 * byte budget with what is really kept.
 */
#include "core/runs/in_memory_run_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "async/runtime.hpp"

namespace nyx::runs {
namespace {

namespace ev = events;

// Operations run one at a time on a single runtime, so no lock is held between calls; the try_
// appends in these tests can therefore be expected to succeed.
class InMemoryRunStoreTest : public ::testing::Test {
 protected:
  template <class T>
  T run(async::Awaitable<T> op) {
    return rt.block_on(std::move(op));
  }
  void run(async::Awaitable<void> op) { rt.block_on(std::move(op)); }

  std::vector<std::string> ids(InMemoryRunStore& store) {
    std::vector<std::string> out;
    for (const auto& s : run(store.list())) out.push_back(s.id);
    return out;
  }
  std::vector<std::uint64_t> sequences(const std::vector<RunEventRecord>& records) {
    std::vector<std::uint64_t> out;
    for (const auto& r : records) out.push_back(r.sequence);
    return out;
  }
  void record_turns(InMemoryRunStore& store, const std::string& id, int n) {
    // Each event goes through its own call, so trimming happens between events. The turn number
    // equals the sequence when the run starts out empty.
    for (int i = 0; i < n; ++i) run(store.record_event(id, ev::TurnStart{static_cast<std::uint64_t>(i)}));
  }

  async::Runtime rt;
};

TEST_F(InMemoryRunStoreTest, RunLimitEvictsOldestByCreation) {
  InMemoryRunStore two(2, std::nullopt, std::nullopt);
  // The third creation exceeds the limit of 2 and pushes out a, after which reading it and
  // recording to it both report a run not kept.
  for (auto id : {"a", "b", "c"}) run(two.create_run_with_id(id, "s", ""));
  EXPECT_EQ(ids(two), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(run(two.snapshot("a")), std::nullopt);
  EXPECT_EQ(run(two.record_event("a", ev::TurnStart{1})), std::nullopt);

  // An id still kept is refused: the run, its events and the order stay.
  record_turns(two, "c", 2);
  EXPECT_EQ(run(two.create_run_with_id("c", "s", "second")), std::nullopt);
  EXPECT_EQ(ids(two), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(run(two.snapshot("c"))->prompt, "");
  EXPECT_EQ(sequences(run(two.events("c"))), (std::vector<std::uint64_t>{0, 1}));
  // An evicted id is free again.
  EXPECT_EQ(run(two.create_run_with_id("a", "s", "back"))->prompt, "back");
  // The returning run counts as the newest: adding a to b and c makes three, so b is evicted and c
  // moves to the front.
  EXPECT_EQ(ids(two), (std::vector<std::string>{"c", "a"}));

  // With a limit of 0 creation still returns the snapshot, but the run is evicted before the call
  // ends.
  InMemoryRunStore none(0, std::nullopt, std::nullopt);
  EXPECT_EQ(run(none.create_run_with_id("x", "s", "p"))->id, "x");
  EXPECT_EQ(run(none.snapshot("x")), std::nullopt);
  EXPECT_EQ(run(none.record_event("x", ev::TurnStart{1})), std::nullopt);
}

TEST_F(InMemoryRunStoreTest, EventRetentionAndPages) {
  InMemoryRunStore store(std::nullopt, 2, std::nullopt);
  run(store.create_run_with_id("r", "s", "p"));
  // Five events get sequences 0 to 4; the limit of 2 leaves 3 and 4, while event_count stays at 5.
  record_turns(store, "r", 5);
  EXPECT_EQ(sequences(run(store.events("r"))), (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(run(store.snapshot("r"))->event_count, 5u);
  EXPECT_EQ(run(store.snapshot("r"))->status, RunStatus::Executing);

  struct Case {
    const char* name;
    std::optional<std::uint64_t> after;
    std::size_t limit;
    std::vector<std::uint64_t> page;
    bool has_more, gap;
    std::optional<std::uint64_t> next;
  };
  // For the second case the cursor is 1, so the first match is 3 with two records available; a
  // limit of 1 takes one and sets has_more. The next expected sequence, 2, is below 3, hence the
  // gap. The limit 0 cases show that the cursor comes back unchanged.
  const Case cases[] = {
      {"from the start", std::nullopt, 10, {3, 4}, false, true, 4},
      {"after a dropped event", 1, 1, {3}, true, true, 3},
      {"right before the oldest kept", 2, 10, {3, 4}, false, false, 4},
      {"after the newest", 4, 10, {}, false, false, 4},
      {"limit 0 with more", 2, 0, {}, true, false, 2},
      {"limit 0 at the end", 4, 0, {}, false, false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = run(store.event_page("r", c.after, c.limit));
    ASSERT_TRUE(page);
    EXPECT_EQ(sequences(page->events), c.page);
    EXPECT_EQ(page->has_more, c.has_more);
    EXPECT_EQ(page->retention_gap, c.gap);
    EXPECT_EQ(page->next_after_sequence, c.next);
    EXPECT_EQ(page->first_available_sequence, 3u);
    EXPECT_EQ(page->latest_sequence_exclusive, 5u);
  }
  EXPECT_EQ(run(store.event_page("missing", std::nullopt, 1)), std::nullopt);
}

TEST_F(InMemoryRunStoreTest, ByteLimitBelowOneRecordKeepsNothingButStatusMoves) {
  // Ten bytes is less than one record takes, so each record is trimmed right after it is added,
  // while the snapshot still takes in the event.
  InMemoryRunStore store(std::nullopt, std::nullopt, 10);
  run(store.create_run_with_id("r", "s", "p"));
  run(store.record_event("r", ev::TurnStart{1}));
  auto after = run(store.record_event("r", ev::End{.text = "done"}));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, RunStatus::Completed);
  EXPECT_EQ(after->event_count, 2u);
  EXPECT_TRUE(run(store.events("r")).empty());
  auto page = run(store.event_page("r", std::nullopt, 5));
  EXPECT_EQ(page->first_available_sequence, std::nullopt);
  // Nothing is kept, yet two events were counted: start 0 is below 2 and the records are empty,
  // which is a gap.
  EXPECT_TRUE(page->retention_gap);

  // The running total went back to zero: a record that fits is kept.
  RetainedRunEvents retained{{RunEventRecord{0, 1, ev::TurnStart{1}}}, 0};
  // Only the total is supplied; sizes is still empty, so the trim has to measure the record
  // itself. A limit equal to the total keeps the record, as only a larger total is over budget.
  retained.retained_bytes = serialized_event_record_len(retained.events[0]);
  trim_retained_events(retained, std::nullopt, retained.retained_bytes);
  EXPECT_EQ(retained.events.size(), 1u);
  // The limit is computed before the call and passed by value, so it stays fixed while the trim
  // lowers the total it came from.
  trim_retained_events(retained, std::nullopt, retained.retained_bytes - 1);
  EXPECT_TRUE(retained.events.empty());
  EXPECT_EQ(retained.retained_bytes, 0u);
}

TEST_F(InMemoryRunStoreTest, MarksRespectCancellation) {
  InMemoryRunStore store(std::nullopt, std::nullopt, std::nullopt);
  run(store.create_run_with_id("r", "s", "p"));
  run(store.record_event("r", ev::End{.text = "done"}));
  auto completed = *run(store.snapshot("r"));
  // Cancelling wins even over a run that has already completed.
  auto cancelled = run(store.mark_cancelled("r"));
  EXPECT_EQ(cancelled->status, RunStatus::Cancelled);
  EXPECT_GE(cancelled->updated_at_ms, completed.updated_at_ms);
  auto still = run(store.mark_failed("r", "late"));
  // Compares the snapshots themselves, so a late failure that touched the error or the time would
  // show as well as a changed status.
  EXPECT_EQ(still, cancelled);

  run(store.create_run_with_id("f", "s", "p"));
  auto failed = run(store.mark_failed("f", "boom"));
  EXPECT_EQ(failed->status, RunStatus::Failed);
  EXPECT_EQ(failed->error, "boom");
  EXPECT_EQ(run(store.mark_failed("missing", "x")), std::nullopt);
  EXPECT_EQ(run(store.mark_cancelled("missing")), std::nullopt);
}

TEST_F(InMemoryRunStoreTest, ReplaceRecordsKeepsTheNewestInCreationOrder) {
  InMemoryRunStore store(64, 2, std::nullopt);
  std::vector<RunRecord> records;
  // The creation times run against the order given, so the expected result depends on the sort.
  // Run i is created at 1000 + i.
  for (int i = 99; i >= 0; --i) {  // given newest first
    RunRecord r;
    r.snapshot = RunSnapshot{.id = "r" + std::to_string(i), .session_id = "s"};
    r.snapshot.created_at_ms = 1000 + i;
    r.snapshot.event_count = 3;
    for (std::uint64_t seq = 0; seq < 3; ++seq) r.events.push_back({seq, 1, ev::TurnStart{seq}});
    records.push_back(std::move(r));
  }
  run(store.replace_records(records));
  auto kept = ids(store);
  ASSERT_EQ(kept.size(), 64u);
  // Of 100 records the oldest 36, r0 to r35, are skipped. Each run's three events are also cut to
  // the newest two, sequences 1 and 2.
  EXPECT_EQ(kept.front(), "r36");
  EXPECT_EQ(kept.back(), "r99");
  EXPECT_EQ(sequences(run(store.events("r99"))), (std::vector<std::uint64_t>{1, 2}));

  run(store.create_run_with_id("new", "s", "p"));
  kept = ids(store);
  ASSERT_EQ(kept.size(), 64u);
  // The restored order goes on being used for eviction: the new run makes 65, so r36 goes.
  EXPECT_EQ(kept.front(), "r37");
  EXPECT_EQ(kept.back(), "new");

  // Two records of one id: the later one wins, the id stands twice.
  RunRecord early{RunSnapshot{.id = "d", .session_id = "s", .prompt = "early", .created_at_ms = 1}, {}};
  RunRecord late{RunSnapshot{.id = "d", .session_id = "s", .prompt = "late", .created_at_ms = 2}, {}};
  // Passed with the later one first; sorting by creation time puts early before late, so late is
  // stored last and replaces it.
  run(store.replace_records({late, early}));
  EXPECT_EQ(ids(store), (std::vector<std::string>{"d", "d"}));
  EXPECT_EQ(run(store.snapshot("d"))->prompt, "late");
  auto saved = run(store.records());
  ASSERT_EQ(saved.size(), 2u);
  // Both entries of the order look up the same snapshot, so the first one shows the later prompt
  // too.
  EXPECT_EQ(saved[0].snapshot.prompt, "late");
}

TEST_F(InMemoryRunStoreTest, AppendingKeepsWhatRecordingKeeps) {
  // Records of several sizes under a byte budget that drops a varying number
  // of the oldest, recorded seven ways into seven stores: the last four take
  // them in batches of 1 to 7, so batches end before, at and after trims;
  // the last two copy the batch, which must stay as it was.
  std::vector<ev::AgentEvent> events;
  // Text lengths cycle from 0 to 36, and an End follows every fiftieth delta, which gives 204
  // events in all.
  for (int i = 0; i < 200; ++i) {
    events.emplace_back(ev::TextDelta{std::string(static_cast<std::size_t>(i % 37), 'x')});
    if (i % 50 == 49) events.emplace_back(ev::End{.text = "turn " + std::to_string(i)});
  }
  InMemoryRunStore recorded(std::nullopt, 40, 2000);
  InMemoryRunStore appended(std::nullopt, 40, 2000);
  InMemoryRunStore tried(std::nullopt, 40, 2000);
  InMemoryRunStore batched(std::nullopt, 40, 2000);
  InMemoryRunStore awaited(std::nullopt, 40, 2000);
  InMemoryRunStore copied(std::nullopt, 40, 2000);
  InMemoryRunStore awaited_copies(std::nullopt, 40, 2000);
  for (auto* store : {&recorded, &appended, &tried, &batched, &awaited, &copied, &awaited_copies}) {
    run(store->create_run_with_id("r", "s", "p"));
  }
  for (const auto& e : events) {
    run(recorded.record_event("r", e));
    EXPECT_TRUE(run(appended.append_event("r", e)));
    // try_append_event moves from its argument, so it gets a copy and events stays intact for the
    // other stores and the comparisons below.
    auto copy = e;
    EXPECT_EQ(tried.try_append_event("r", copy), std::optional<bool>(true));  // no one else holds a lock
  }
  // The comma order matters: at advances by the old n before n changes. Sizes go 1 to 7 and start
  // over, 28 events a round; seven rounds reach 196, then 1, 2 and 3 reach 202, and the last batch
  // of 4 is cut to 2 by the min.
  for (std::size_t at = 0, n = 1; at < events.size(); at += n, n = n % 7 + 1) {
    std::vector<ev::AgentEvent> batch(
        events.begin() + static_cast<std::ptrdiff_t>(at),
        events.begin() + static_cast<std::ptrdiff_t>(std::min(at + n, events.size())));
    // Both copies are made before batch is handed over, since appending moves its events out.
    auto same = batch;
    const auto original = batch;
    EXPECT_EQ(batched.try_append_events("r", batch), std::optional<bool>(true));
    EXPECT_TRUE(run(awaited.append_events("r", same)));
    EXPECT_EQ(copied.try_append_copies("r", original), std::optional<bool>(true));
    EXPECT_TRUE(run(awaited_copies.append_copies("r", original)));
    EXPECT_TRUE(
        std::equal(original.begin(), original.end(), events.begin() + static_cast<std::ptrdiff_t>(at)));
  }
  auto kept = run(recorded.events("r"));
  std::uint64_t bytes = 0;
  for (const auto& r : kept) bytes += serialized_event_record_len(r);
  EXPECT_LE(bytes, 2000u);
  EXPECT_LE(kept.size(), 40u);
  auto all = run(recorded.event_page("r", std::nullopt, 1000));
  ASSERT_TRUE(all);
  // The exclusive end counts dropped events as well, so it equals the number recorded and not the
  // number kept.
  EXPECT_EQ(all->latest_sequence_exclusive, events.size());
  for (auto* store : {&appended, &tried, &batched, &awaited, &copied, &awaited_copies}) {
    auto other = run(store->events("r"));
    // Equal sequences mean that each way of appending dropped the same records. Timestamps are
    // left out of the comparison, because each store reads the clock for itself.
    ASSERT_EQ(sequences(other), sequences(kept));
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(other[i].event, kept[i].event);
    auto a = *run(recorded.snapshot("r"));
    auto b = *run(store->snapshot("r"));
    EXPECT_EQ(b.event_count, a.event_count);
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(b.result_text, a.result_text);
  }

  // A batch's records are stamped one by one; the snapshot's time is the last one's.
  auto stamped = run(batched.events("r"));
  // Equal neighbours are allowed, since several events can be recorded within one millisecond.
  for (std::size_t i = 1; i < stamped.size(); ++i)
    EXPECT_LE(stamped[i - 1].timestamp_ms, stamped[i].timestamp_ms);
  EXPECT_EQ(run(batched.snapshot("r"))->updated_at_ms, stamped.back().timestamp_ms);

  // One event serves all six calls: a run that is not kept must leave it unmoved, which the last
  // check confirms for the calls that could have moved from it.
  ev::AgentEvent unknown = ev::TextDelta{"kept by no run"};
  EXPECT_FALSE(run(appended.append_event("missing", unknown)));
  EXPECT_EQ(tried.try_append_event("missing", unknown), std::optional<bool>(false));
  EXPECT_EQ(batched.try_append_events("missing", std::span(&unknown, 1)), std::optional<bool>(false));
  EXPECT_FALSE(run(awaited.append_events("missing", std::span(&unknown, 1))));
  EXPECT_EQ(copied.try_append_copies("missing", std::span(&unknown, 1)), std::optional<bool>(false));
  EXPECT_FALSE(run(awaited_copies.append_copies("missing", std::span(&unknown, 1))));
  EXPECT_EQ(unknown, ev::AgentEvent(ev::TextDelta{"kept by no run"}));
}

TEST_F(InMemoryRunStoreTest, TheByteBudgetCountsEachKeptRecordExactly) {
  // A budget of exactly the newest three records' bytes keeps those three.
  std::vector<RunEventRecord> probe;
  InMemoryRunStore unlimited(std::nullopt, std::nullopt, std::nullopt);
  run(unlimited.create_run_with_id("r", "s", "p"));
  // The lengths are 5, 8, 11, 14, 17 and 20, so the records differ in size and a total built from
  // the wrong ones would not match the budget.
  for (int i = 0; i < 6; ++i) run(unlimited.record_event("r", ev::TextDelta{std::string(5 + 3 * i, 'y')}));
  probe = run(unlimited.events("r"));
  ASSERT_EQ(probe.size(), 6u);
  std::uint64_t budget = 0;
  for (std::size_t i = 3; i < 6; ++i) budget += serialized_event_record_len(probe[i]);
  RunRecord saved{*run(unlimited.snapshot("r")), probe};
  InMemoryRunStore limited(std::nullopt, std::nullopt, budget);
  run(limited.replace_records({saved}));
  EXPECT_EQ(sequences(run(limited.events("r"))), (std::vector<std::uint64_t>{3, 4, 5}));
  // One byte less cannot be met by shortening a record, so the whole of sequence 3 goes and 4 and
  // 5 stay.
  InMemoryRunStore tighter(std::nullopt, std::nullopt, budget - 1);
  run(tighter.replace_records({saved}));
  EXPECT_EQ(sequences(run(tighter.events("r"))), (std::vector<std::uint64_t>{4, 5}));
  // Recording on keeps the running total exact: the next record pushes out the oldest.
  run(limited.record_event("r", ev::TextDelta{std::string(5, 'y')}));
  auto after = run(limited.events("r"));
  std::uint64_t total = 0;
  for (const auto& r : after) total += serialized_event_record_len(r);
  EXPECT_LE(total, budget);
  // The restored snapshot carries an event_count of 6, so numbering goes on from there and not
  // from the three records kept.
  EXPECT_EQ(after.back().sequence, 6u);
}

}  // namespace
}  // namespace nyx::runs
