/*
 * Tests which events a graph accepts, the versions they leave behind, the exact text of each
 * refusal, and how a diff lists the changes between two graphs. The starting graph is itself built
 * through apply, so its element versions follow the same rules as the events under test. refusal
 * also checks that a refused event changed nothing, which is why the table of refusals can run
 * against one shared graph.
 */
#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "core/state_graph/graph.hpp"
#include "core/state_graph/replay_error.hpp"

namespace nyx::state_graph {
namespace {

// Returns the error text, or "accepted" when nothing was thrown, so a case that gets through fails
// on the text comparison. An accepted event does change g and would carry over into the cases
// after it.
std::string refusal(StateGraph& g, const GraphEvent& e) {
  const StateGraph before = g;
  try {
    g.apply(e);
  } catch (const ReplayError& err) {
    EXPECT_EQ(err.kind(), ReplayError::Kind::invalid_mutation);
    EXPECT_EQ(g, before) << "a refused event leaves the graph as it was";
    return err.what();
  }
  return "accepted";
}

// o1 at version 2 (updated once), o2, and r from o1 to o2: version 4.
StateGraph fixture() {
  StateGraph g;
  EXPECT_TRUE(g.apply(ev::ObjectCreated{"o1", "task", 1}));
  EXPECT_TRUE(g.apply(ev::ObjectCreated{"o2", "task", 2}));
  // Both endpoints must exist by now. Creating the relation leaves their versions alone, so the
  // update of o1 below still goes from 1 to 2.
  EXPECT_TRUE(g.apply(ev::RelationCreated{"r", "blocks", "o1", "o2", nullptr}));
  EXPECT_TRUE(g.apply(ev::ObjectUpdated{"o1", 2, "new"}));
  return g;
}

// Four accepted events give version 4, the inert ones add nothing, and one creation and two
// removals bring it to 7.
TEST(StateGraphApply, VersionsFollowEveryAcceptedChange) {
  StateGraph g = fixture();
  EXPECT_EQ(g.version, 4u);
  EXPECT_EQ(g.objects.at("o1").version, 2u);
  EXPECT_EQ(g.objects.at("o1").object_type, "task") << "an update keeps the type";
  EXPECT_EQ(g.objects.at("o1").data, "new");

  // Kinds that do not touch the graph: false, version unchanged.
  const GraphEvent inert[] = {ev::GoalCreated{"g"},         ev::PatchApplied{"p"},
                              ev::BehaviorFailed{"b", "e"}, ev::BranchForked{"main", 3},
                              ev::Custom{"c", nullptr},     ev::PatchProposed{"p", GraphPatch{}}};
  for (const auto& e : inert) EXPECT_FALSE(g.apply(e));
  EXPECT_EQ(g.version, 4u);

  // Self-loops and a relation id equal to an object id are fine.
  EXPECT_TRUE(g.apply(ev::RelationCreated{"o1", "self", "o1", "o1", nullptr}));
  // Removing r (version 1 -> 2) frees o2.
  EXPECT_TRUE(g.apply(ev::RelationRemoved{"r", 2}));
  // o2 was never updated and is still at version 1, so its removal carries 2.
  EXPECT_TRUE(g.apply(ev::ObjectRemoved{"o2", 2}));
  EXPECT_EQ(g.version, 7u);
}

TEST(StateGraphApply, RefusalReasons) {
  struct Case {
    GraphEvent event;
    const char* reason;
  };
  // o1 is at version 2, so its next event must carry 3: 4 skips ahead, 2 repeats and 1 goes back.
  // The two removals of o1 also show the order of the checks: with version 2 the stale version is
  // reported although r is still attached, and only with 3 is the relation check reached.
  const Case cases[] = {
      {ev::ObjectCreated{"o1", "t", nullptr}, "object `o1` already exists"},
      {ev::ObjectUpdated{"zz", 1, nullptr}, "object `zz` does not exist"},
      {ev::ObjectUpdated{"o1", 4, nullptr}, "object `o1` version jumped from 2 to 4"},
      {ev::ObjectUpdated{"o1", 2, nullptr}, "object `o1` version jumped from 2 to 2"},
      {ev::ObjectUpdated{"o1", 1, nullptr}, "object `o1` version jumped from 2 to 1"},
      {ev::ObjectRemoved{"zz", 1}, "object `zz` does not exist"},
      {ev::ObjectRemoved{"o1", 2}, "object `o1` removal version is stale"},
      {ev::ObjectRemoved{"o1", 3}, "object `o1` still has relations"},
      {ev::ObjectRemoved{"o2", 2}, "object `o2` still has relations"},
      {ev::RelationCreated{"r", "x", "o1", "o2", nullptr}, "relation `r` already exists"},
      {ev::RelationCreated{"r2", "x", "nope", "o2", nullptr}, "relation `r2` has a missing endpoint"},
      {ev::RelationCreated{"r2", "x", "o1", "nope", nullptr}, "relation `r2` has a missing endpoint"},
      {ev::RelationUpdated{"zz", 2, nullptr}, "relation `zz` does not exist"},
      {ev::RelationUpdated{"r", 3, nullptr}, "relation `r` version is stale"},
      {ev::RelationRemoved{"zz", 2}, "relation `zz` does not exist"},
      {ev::RelationRemoved{"r", 1}, "relation `r` removal version is stale"},
  };
  StateGraph g = fixture();
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(g, c.event), std::string("invalid graph mutation: ") + c.reason);
  }
}

TEST(StateGraphDiff, ListsChangesInIdOrderAndSwapsWithItsArguments) {
  StateGraph before = fixture();
  StateGraph after = before;
  EXPECT_TRUE(before.diff(after).empty());
  // Set by hand, because apply raises the graph version only along with a change to an element.
  after.version = 99;
  EXPECT_TRUE(before.diff(after).empty()) << "graph versions are not compared";

  // b is created before a, so finding a first in the diff shows that the order comes from the ids
  // and not from the order of events.
  after.apply(ev::ObjectCreated{"b", "t", nullptr});
  after.apply(ev::ObjectCreated{"a", "t", nullptr});
  after.apply(ev::ObjectUpdated{"o2", 2, 2.0});  // 2 -> 2.0 is a change
  after.apply(ev::RelationUpdated{"r", 2, nullptr});
  after.apply(ev::RelationCreated{"s", "x", "a", "b", nullptr});

  const GraphDiff d = before.diff(after);
  ASSERT_EQ(d.objects_added.size(), 2u);
  EXPECT_EQ(d.objects_added[0].id, "a");
  EXPECT_EQ(d.objects_added[1].id, "b");
  ASSERT_EQ(d.objects_changed.size(), 1u);
  // The first of a pair is the old element and the second the new one. The new data is checked by
  // its number type, since the point is that it is now a double.
  EXPECT_EQ(d.objects_changed[0].first.data, 2);
  EXPECT_TRUE(d.objects_changed[0].second.data.is_number_float());
  EXPECT_EQ(d.relations_changed.size(), 1u);
  EXPECT_EQ(d.relations_added.size(), 1u);

  // Swapping the graphs turns added into removed and reverses the changed pair.
  const GraphDiff back = after.diff(before);
  EXPECT_EQ(back.objects_removed, d.objects_added);
  EXPECT_EQ(back.relations_removed, d.relations_added);
  EXPECT_EQ(back.objects_changed[0].first, d.objects_changed[0].second);
  EXPECT_EQ(back.objects_changed[0].second, d.objects_changed[0].first);

  // Member order of data read from text plays no part.
  StateGraph x, y;
  x.apply(ev::ObjectCreated{"o", "t", json::parse(R"({"a":1,"b":2})")});
  y.apply(ev::ObjectCreated{"o", "t", json::parse(R"({"b":2,"a":1})")});
  EXPECT_TRUE(x.diff(y).empty());
}

}  // namespace
}  // namespace nyx::state_graph
