/*
 * Tests how the runtime records events and patches: the links between records, the texts of
 * rejected patches, the event limit and what remains after a refused event. Most tests start from
 * an empty runtime or from runtime_fixture and then inspect the log and graph directly. Several
 * finish by replaying the log strictly and comparing the result with the live graph, which checks
 * the incrementally kept hash against an independent rebuild.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/state_graph/replay.hpp"
#include "core/state_graph/runtime.hpp"
#include "core/state_graph/runtime_error.hpp"
#include "core/state_graph/structural_hash.hpp"

namespace nyx::state_graph {
namespace {

GraphPatch make_patch(std::uint64_t version, std::vector<PatchOperation> ops) {
  return {version, std::move(ops)};
}

// Returns "no error" when nothing is thrown, so a missing exception fails the text comparison.
std::string runtime_error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const RuntimeError& e) {
    return e.what();
  }
  return "no error";
}

std::string rejection(GraphRuntime& rt, const GraphPatch& p) {
  EXPECT_FALSE(rt.propose_patch(p));
  // The rejection is the last record because no behavior is registered that could append after it.
  const auto& last = rt.events().back();
  // The number is the alternative's position in the event variant, so reordering the variant
  // breaks this check.
  EXPECT_EQ(last.event.index(), 9u) << "patch_rejected";
  return std::get<ev::PatchRejected>(last.event).reason;
}

// o1 and o2 (both version 1) and r from o1 to o2: graph version 3.
GraphRuntime runtime_fixture() {
  // Three operations raise the version from 0 to 3 and leave five records: the proposal, three
  // graph events and the applied record.
  GraphRuntime rt;
  EXPECT_TRUE(rt.propose_patch(make_patch(0, {op::AddObject{"o1", "task", 1}, op::AddObject{"o2", "task", 2},
                                              op::AddRelation{"r", "blocks", "o1", "o2", nullptr}})));
  return rt;
}

TEST(GraphRuntime, RecordsChainFromAFreshBranch) {
  GraphRuntime rt;
  rt.set_correlation_id("c1");
  // A version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(rt.branch_id(), std::regex("branch-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                          "[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  const GraphEventRecord first = rt.emit(ev::Custom{"n", 1});
  EXPECT_EQ(first.sequence, 0u);
  EXPECT_FALSE(first.previous_record_hash);
  EXPECT_EQ(first.state_version_before, 0u);
  EXPECT_EQ(first.state_version_after, 0u);
  EXPECT_EQ(first.branch_id, rt.branch_id());
  EXPECT_EQ(first.correlation_id, "c1");
  EXPECT_EQ(first.state_hash_after, StructuralHash().digest(0)) << "empty log: the empty graph's digest";
  EXPECT_EQ(first.id.rfind("event-", 0), 0u);

  ASSERT_TRUE(rt.propose_patch(make_patch(0, {op::AddObject{"o", "t", nullptr}})));
  const GraphEventRecord goal = rt.emit(ev::GoalCreated{"g"});
  const auto& log = rt.events();
  // One custom event, three records for the patch and one goal make 5.
  ASSERT_EQ(log.size(), 5u);
  for (std::size_t i = 1; i < log.size(); ++i) {
    EXPECT_EQ(log[i].sequence, i);
    EXPECT_EQ(log[i].previous_record_hash, log[i - 1].record_hash);
    EXPECT_EQ(log[i].record_hash, record_hash(log[i]));
  }
  // Record 3 is the applied record; neither it nor the goal changes the graph.
  EXPECT_EQ(goal.state_hash_after, log[3].state_hash_after) << "no change: the previous record's hash";
  EXPECT_EQ(rt.graph().version, 1u);
  EXPECT_EQ(replay_strict(log), rt.graph());
}

TEST(GraphRuntime, PatchRecordsFormOneCausationChain) {
  GraphRuntime rt;
  ASSERT_TRUE(
      rt.propose_patch(make_patch(0, {op::AddObject{"a", "t", 1}, op::AddObject{"b", "t", 2}}), "cause"));
  // A reference to the live log, so the records of the second patch below show up in it as well.
  const auto& log = rt.events();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].causation_id, "cause");
  const auto& proposed = std::get<ev::PatchProposed>(log[0].event);
  EXPECT_EQ(proposed.patch_id.rfind("patch-", 0), 0u);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(log[i].causation_id, log[i - 1].id);
  EXPECT_EQ(std::get<ev::PatchApplied>(log[3].event).patch_id, proposed.patch_id);

  // An empty patch: proposed, then applied caused by the proposal.
  ASSERT_TRUE(rt.propose_patch(make_patch(2, {})));
  EXPECT_EQ(log.size(), 6u);
  // Position 8 in the event variant is the applied record.
  EXPECT_EQ(log[5].event.index(), 8u);
  EXPECT_EQ(log[5].causation_id, log[4].id);
  EXPECT_EQ(rt.graph().version, 2u);
}

TEST(GraphRuntime, RejectionTexts) {
  struct Case {
    const char* what;
    GraphPatch patch;
    std::string reason;
  };
  // All cases run against the fixture at graph version 3, with o1, o2 and r each at version 1. The
  // stale case has no operations, which shows the graph version is checked even for an empty
  // patch. The multi-operation cases fail only because of what an earlier operation in the same
  // patch did.
  const Case cases[] = {
      {"stale", make_patch(2, {}), "graph version conflict: expected 2, current 3"},
      {"add existing", make_patch(3, {op::AddObject{"o1", "t", nullptr}}), "object `o1` already exists"},
      {"update missing", make_patch(3, {op::UpdateObject{"x", 1, nullptr}}), "object `x` does not exist"},
      {"update version", make_patch(3, {op::UpdateObject{"o1", 4, nullptr}}),
       "object `o1` version conflict: expected 4, current 1"},
      {"remove version", make_patch(3, {op::RemoveObject{"o1", 2}}), "object `o1` version conflict"},
      {"remove linked", make_patch(3, {op::RemoveObject{"o1", 1}}), "object `o1` still has relations"},
      {"relation exists", make_patch(3, {op::AddRelation{"r", "x", "o1", "o2", nullptr}}),
       "relation `r` already exists"},
      {"endpoint removed earlier",
       make_patch(3, {op::RemoveRelation{"r", 1}, op::RemoveObject{"o2", 1},
                      op::AddRelation{"s", "x", "o1", "o2", nullptr}}),
       "relation `s` has a missing endpoint"},
      {"relation added earlier points at it",
       make_patch(3, {op::AddObject{"o3", "t", nullptr}, op::AddRelation{"s", "x", "o1", "o3", nullptr},
                      op::RemoveObject{"o3", 1}}),
       "object `o3` still has relations"},
      {"update relation version", make_patch(3, {op::UpdateRelation{"r", 2, nullptr}}),
       "relation `r` version conflict"},
      {"remove relation version", make_patch(3, {op::RemoveRelation{"r", 0}}),
       "relation `r` version conflict"},
      {"remove relation missing", make_patch(3, {op::RemoveRelation{"q", 1}}), "relation `q` does not exist"},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case, since a rejection still adds two records to the log.
    GraphRuntime rt = runtime_fixture();
    const std::size_t before = rt.events().size();
    EXPECT_EQ(rejection(rt, c.patch), c.reason) << c.what;
    EXPECT_EQ(rt.events().size(), before + 2) << c.what << ": proposal and rejection";
    // Earlier operations of a refused patch leave no trace: the version stays at 3 even where the
    // last of three failed.
    EXPECT_EQ(rt.graph().version, 3u) << c.what;
  }
}

TEST(GraphRuntime, ValidationSeesEarlierOperationsOfThePatch) {
  GraphRuntime rt = runtime_fixture();
  // Remove the relation, then its endpoint; add it again (back at version 1).
  ASSERT_TRUE(
      rt.propose_patch(make_patch(3, {op::RemoveRelation{"r", 1}, op::RemoveObject{"o2", 1},
                                      op::AddObject{"o2", "again", 5}, op::UpdateObject{"o2", 1, 6}})));
  // Four operations on version 3 give 7. The new o2 starts again at version 1 and its update makes
  // it 2, so nothing carries over from the removed object.
  EXPECT_EQ(rt.graph().version, 7u);
  EXPECT_EQ(rt.graph().objects.at("o2").version, 2u);
  EXPECT_EQ(rt.graph().objects.at("o2").object_type, "again");
  EXPECT_EQ(replay_strict(rt.events()), rt.graph());
}

TEST(GraphRuntime, EventLimitIsCheckedBeforeAnythingIsRecorded) {
  GraphRuntime rt;
  rt.set_event_limit(6);
  for (int i = 0; i < 3; ++i) rt.emit(ev::Custom{"n", i});
  // 3 + 3 records reach the limit exactly; one more record does not fit.
  EXPECT_TRUE(rt.propose_patch(make_patch(0, {op::AddObject{"a", "t", nullptr}})));
  EXPECT_EQ(runtime_error_text([&] { rt.emit(ev::Custom{"n", 0}); }), "event limit of 6 exceeded");

  GraphRuntime other;
  other.set_event_limit(6);
  // Four records leave room for two, but this patch needs three: proposal, object and applied. It
  // is refused before the proposal is written, so the log stays at 4.
  for (int i = 0; i < 4; ++i) other.emit(ev::Custom{"n", i});
  EXPECT_EQ(runtime_error_text([&] {
              other.propose_patch(make_patch(0, {op::AddObject{"a", "t", nullptr}}));
            }),
            "event limit of 6 exceeded");
  EXPECT_EQ(other.events().size(), 4u) << "a patch is never cut off by the limit";
  EXPECT_EQ(GraphRuntime().event_limit(), 10000u);
}

TEST(GraphRuntime, AnEventTheGraphRefusesChangesNothing) {
  GraphRuntime rt = runtime_fixture();
  const StateGraph before = rt.graph();
  const std::size_t size = rt.events().size();
  try {
    // Emitting the graph event directly skips patch validation, so the refusal comes from applying
    // the event and arrives as a wrapped ReplayError.
    rt.emit(ev::ObjectUpdated{"missing", 2, nullptr});
    FAIL() << "refused";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.kind(), RuntimeError::Kind::replay);
    EXPECT_EQ(e.replay_kind(), ReplayError::Kind::invalid_mutation);
    EXPECT_EQ(std::string(e.what()).rfind("invalid graph mutation: ", 0), 0u);
  }
  EXPECT_EQ(rt.graph(), before);
  EXPECT_EQ(rt.events().size(), size);
  // A further record is needed to see the accumulator: had the failed event altered it, this
  // record's state hash would differ from the one replay computes.
  rt.emit(ev::Custom{"n", 1});
  EXPECT_EQ(replay_strict(rt.events()), rt.graph()) << "the hash accumulator was not touched";
}

}  // namespace
}  // namespace nyx::state_graph
