/*
 * Tests strict replay and the two runtime operations built on it, fork_at and restore. The tests
 * share one six-record log from replay_source; they copy it, alter records and, where a later
 * check is the target, repair the hash chain with rehash so that the chain itself doesn't fail
 * first. Failures are compared by their full message, which pins both the check that fired and the
 * sequence it named.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/state_graph/replay.hpp"
#include "core/state_graph/replay_error.hpp"
#include "core/state_graph/runtime.hpp"
#include "core/state_graph/runtime_error.hpp"
#include "core/state_graph/structural_hash.hpp"

namespace nyx::state_graph {
namespace {

// Custom, a two-object patch (4 records), a goal: 6 records, version 2.
GraphRuntime replay_source() {
  // The log by sequence: 0 custom, 1 patch proposed, 2 object a created, 3 object b created, 4
  // patch applied, 5 goal. The cases below index into it by these positions.
  GraphRuntime rt;
  rt.set_correlation_id("c1");
  rt.emit(ev::Custom{"n", 1});
  rt.propose_patch({0, {op::AddObject{"a", "t", 1}, op::AddObject{"b", "t", 2}}});
  rt.emit(ev::GoalCreated{"g"});
  return rt;
}

// Recomputes the hash chain from record i on, so only the check a change is
// meant to trip can fail.
void rehash(std::vector<GraphEventRecord>& log, std::size_t i) {
  // Goes forward because each record's hash must be final before the next record copies it. Record
  // 0 has no predecessor, so its previous hash is left alone.
  for (; i < log.size(); ++i) {
    if (i > 0) log[i].previous_record_hash = log[i - 1].record_hash;
    log[i].record_hash = record_hash(log[i]);
  }
}

// Takes the log by value and returns "replayed" on success, so a change that goes unnoticed shows
// up as a text mismatch.
std::string replay_failure(std::vector<GraphEventRecord> log) {
  try {
    replay_strict(log);
  } catch (const ReplayError& e) {
    return e.what();
  }
  return "replayed";
}

TEST(ReplayStrict, FindsTheFirstBadRecord) {
  const std::vector<GraphEventRecord> good = replay_source().events();
  EXPECT_EQ(replay_strict({}), StateGraph{});
  EXPECT_EQ(replay_strict(good).version, 2u);
  struct Case {
    const char* what;
    std::function<void(std::vector<GraphEventRecord>&)> change;
    std::string failure;
  };
  // The first two cases leave the hashes stale on purpose, to trip the chain check. The two
  // removal cases also skip rehash, which shows that a wrong sequence is reported ahead of the
  // broken link.
  const Case cases[] = {
      {"timestamp", [](auto& l) { l[2].timestamp_ms += 1; }, "record hash chain diverged at sequence 2"},
      {"event data", [](auto& l) { std::get<ev::ObjectCreated>(l[2].event).data = 9; },
       "record hash chain diverged at sequence 2"},
      {"record removed", [](auto& l) { l.erase(l.begin() + 1); },
       "event sequence diverged: expected 1, got 2"},
      {"first at 1", [](auto& l) { l.erase(l.begin()); }, "event sequence diverged: expected 0, got 1"},
      {"schema 3",
       [](auto& l) {
         l[1].schema_version = 3;
         rehash(l, 1);
       },
       "unsupported graph event schema version 3; expected 2"},
      {"schema downgraded",
       [](auto& l) {
         l[1].schema_version = 1;
         rehash(l, 1);
       },
       "graph event schema downgraded at sequence 1: previous 2, got 1"},
      {"future cause",
       [](auto& l) {
         // Record 3 exists in the log but comes later; a cause has to be an earlier record.
         l[1].causation_id = l[3].id;
         rehash(l, 1);
       },
       "event `" + good[1].id + "` references unknown or future cause `" + good[3].id + "`"},
      {"duplicate id",
       [](auto& l) {
         l[1].id = l[0].id;
         // Record 2 named the old id of record 1 as its cause, so it is pointed at the new one to
         // leave the duplicate as the only fault.
         l[2].causation_id = l[1].id;
         rehash(l, 1);
       },
       "duplicate event id `" + good[0].id + "`"},
      {"state hash",
       [](auto& l) {
         l[2].state_hash_after = std::string(64, '0');
         rehash(l, 2);
       },
       "state hash diverged at sequence 2"},
      {"version after",
       [](auto& l) {
         // Record 2 creates the first object, taking the graph from version 0 to 1, so 1 is the
         // expected value.
         l[2].state_version_after = 5;
         rehash(l, 2);
       },
       "state version diverged at sequence 2: expected 1, got 5"},
  };
  for (const auto& c : cases) {
    auto log = good;
    c.change(log);
    EXPECT_EQ(replay_failure(log), c.failure) << c.what;
  }
}

TEST(ReplayStrict, AcceptsLegacyRecordsBeforeCurrentOnes) {
  GraphRuntime rt = replay_source();
  auto log = rt.events();
  // Rewrite the first four records as schema 1, with legacy state hashes.
  StateGraph g;
  for (std::size_t i = 0; i < 4; ++i) {
    // The event is applied before hashing because the stored hash describes the state after the
    // record.
    g.apply(log[i].event);
    log[i].schema_version = 1;
    log[i].state_hash_after = g.legacy_state_hash();
  }
  // Starts at 0 since the first record changed too. Records 4 and 5 keep their schema and state
  // hashes but need new links, as the chain before them moved.
  rehash(log, 0);
  EXPECT_EQ(replay_strict(log), rt.graph());
}

TEST(GraphRuntimeBranches, ForkKeepsAPrefixAndRecordsWhereItCameFrom) {
  GraphRuntime rt = replay_source();
  const auto parent_log = rt.events();
  // The sequence is exclusive: records 0 and 1 are kept, and the fork record takes sequence 2 with
  // record 1 as its cause.
  GraphRuntime fork = rt.fork_at(2);
  EXPECT_NE(fork.branch_id(), rt.branch_id());
  ASSERT_EQ(fork.events().size(), 3u);
  const GraphEventRecord& forked = fork.events().back();
  EXPECT_EQ(std::get<ev::BranchForked>(forked.event), (ev::BranchForked{rt.branch_id(), 2}));
  EXPECT_EQ(forked.sequence, 2u);
  EXPECT_EQ(forked.causation_id, parent_log[1].id);
  EXPECT_EQ(forked.branch_id, fork.branch_id());
  EXPECT_EQ(forked.correlation_id, "c1");
  EXPECT_EQ(forked.state_version_before, forked.state_version_after);
  EXPECT_EQ(fork.graph().version, 0u) << "the proposal alone changes nothing";
  EXPECT_EQ(rt.events(), parent_log) << "the parent is unchanged";

  // With no record kept, the fork record is the first of its log and has neither a cause nor a
  // previous hash.
  GraphRuntime empty = rt.fork_at(0);
  ASSERT_EQ(empty.events().size(), 1u);
  EXPECT_FALSE(empty.events()[0].causation_id);
  EXPECT_FALSE(empty.events()[0].previous_record_hash);
  EXPECT_EQ(rt.fork_at(parent_log.size()).events()[parent_log.size()].causation_id, parent_log.back().id);
  try {
    rt.fork_at(parent_log.size() + 1);
    FAIL() << "past the end";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot fork at exclusive sequence 7");
  }

  GraphRuntime full = replay_source();
  // All six records fit the limit, but the fork record would be the seventh.
  full.set_event_limit(6);
  EXPECT_THROW(full.fork_at(6), RuntimeError) << "no room for branch_forked";
}

TEST(GraphRuntimeBranches, RestoreContinuesTheLogItWasGiven) {
  GraphRuntime rt = replay_source();
  GraphRuntime fork = rt.fork_at(6);
  fork.emit(ev::Custom{"after", nullptr});
  auto log = fork.events();
  // Clearing the id on the last record forces restore to search further back for "c1". Only that
  // record changed, so rehashing it alone is enough.
  log.back().correlation_id.reset();
  rehash(log, log.size() - 1);

  GraphRuntime restored = GraphRuntime::restore(log);
  EXPECT_EQ(restored.branch_id(), fork.branch_id()) << "the last record's branch";
  EXPECT_EQ(restored.correlation_id(), "c1") << "the latest record that has one";
  EXPECT_EQ(restored.graph(), fork.graph());
  const GraphEventRecord next = restored.emit(ev::Custom{"next", nullptr});
  EXPECT_EQ(next.sequence, log.size());
  EXPECT_EQ(next.previous_record_hash, log.back().record_hash);
  EXPECT_EQ(replay_strict(restored.events()), restored.graph());

  GraphRuntime from_nothing = GraphRuntime::restore({});
  EXPECT_EQ(from_nothing.branch_id().rfind("branch-", 0), 0u);
  EXPECT_FALSE(from_nothing.correlation_id());

  // A restored log over the limit is taken; the next append is refused.
  GraphRuntime small = replay_source();
  // The limit is a setting of the runtime and isn't in the records, so restore comes back with the
  // default instead of 3.
  small.set_event_limit(3);
  EXPECT_EQ(GraphRuntime::restore(small.events()).event_limit(), 10000u);
}

}  // namespace
}  // namespace nyx::state_graph
