/*
 * Checks which records an event filter matches and how a graph runtime runs the behaviors those
 * records trigger. The filter test calls matches directly on hand-built records and a small graph,
 * without a runtime. The runtime tests register Reaction objects whose functions return patches,
 * throw or count their calls, then examine the log and the counters. A patch is accepted when it
 * names the graph's current version, so the functions work it out from the graph they receive.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "core/state_graph/behavior.hpp"
#include "core/state_graph/runtime.hpp"
#include "core/state_graph/runtime_error.hpp"

namespace nyx::state_graph {
namespace {

// A behavior made of a filter and a reaction.
class Reaction final : public Behavior {
 public:
  using React = std::function<std::vector<GraphPatch>(const StateGraph&, const GraphEventRecord&)>;
  Reaction(std::string name, EventFilter filter, React react)
      : name_(std::move(name)), filter_(std::move(filter)), react_(std::move(react)) {}
  // The view points into name_, so it is valid only while this object lives.
  std::string_view name() const override { return name_; }
  const EventFilter& filter() const override { return filter_; }
  std::vector<GraphPatch> react(const StateGraph& g, const GraphEventRecord& r) override {
    // An empty function would throw std::bad_function_call here, so a Reaction built with nullptr
    // must never be run.
    return react_(g, r);
  }

 private:
  std::string name_;
  EventFilter filter_;
  React react_;
};

std::vector<std::string> event_tags_of(const GraphRuntime& rt) {
  std::vector<std::string> out;
  // The variant index picks the tag, so kEventTags has to keep the same order as the alternatives
  // of GraphEvent.
  for (const auto& r : rt.events()) out.emplace_back(kEventTags[r.event.index()]);
  return out;
}

std::string error_text_of_register(GraphRuntime& rt) {
  try {
    // The null function does no harm as long as the name is already taken, since registration is
    // refused before the behavior could run.
    rt.register_behavior(std::make_shared<Reaction>("adder", EventFilter{}, nullptr));
  } catch (const RuntimeError& e) {
    return e.what();
  }
  return "registered";
}

GraphEventRecord filter_record(GraphEvent e) { return {.event = std::move(e)}; }

TEST(EventFilter, MatchesByNameObjectTypeAndRelationType) {
  StateGraph g;
  // Both objects are created before the relation that joins them. Updates carry no type of their
  // own, so "o" and "r" must be in the graph for their types to be found.
  g.apply(ev::ObjectCreated{"o", "task", nullptr});
  g.apply(ev::ObjectCreated{"p", "task", nullptr});
  g.apply(ev::RelationCreated{"r", "blocks", "o", "p", nullptr});
  const auto created = filter_record(ev::ObjectCreated{"x", "task", nullptr});
  const auto updated = filter_record(ev::ObjectUpdated{"o", 2, nullptr});
  const auto gone = filter_record(ev::ObjectUpdated{"missing", 2, nullptr});
  const auto removed = filter_record(ev::ObjectRemoved{"o", 2});
  const auto custom = filter_record(ev::Custom{"my.event", nullptr});
  const auto rel_updated = filter_record(ev::RelationUpdated{"r", 2, nullptr});
  const EventFilter any;
  const EventFilter by_name{.event_types = {"object.created"}};
  const EventFilter by_custom{.event_types = {"my.event"}};
  const EventFilter by_word{.event_types = {"custom"}};
  const EventFilter tasks{.object_types = {"task"}};
  const EventFilter blocks{.relation_types = {"blocks"}};
  const EventFilter both{.object_types = {"task"}, .relation_types = {"blocks"}};
  auto no = std::make_shared<const EventFilter::Predicate>([](const auto&, const auto&) { return false; });
  const EventFilter refusing{.predicate = no};
  struct Case {
    const EventFilter& filter;
    const GraphEventRecord& record;
    bool match;
    const char* what;
  };
  const Case cases[] = {
      {any, removed, true, "empty filter"},
      {by_name, created, true, "dotted name"},
      {by_name, updated, false, "other name"},
      {by_custom, custom, true, "custom by its own name"},
      {by_word, custom, false, "not by the word custom"},
      {tasks, created, true, "created object type"},
      {tasks, updated, true, "updated object's type from the graph"},
      {tasks, gone, false, "updated object missing from the graph"},
      {tasks, removed, false, "removed never has a type"},
      {blocks, rel_updated, true, "updated relation's type from the graph"},
      {blocks, created, false, "an object record"},
      {both, created, false, "both lists match nothing"},
      {refusing, created, false, "predicate"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.filter.matches(c.record, g), c.match) << c.what;
}

TEST(GraphRuntimeBehaviors, RunBreadthFirstAndRecordTheirLives) {
  GraphRuntime rt;
  int completed_runs = 0;
  // On the custom event: a rejected patch, then a valid one.
  rt.register_behavior(std::make_shared<Reaction>(
      "adder", EventFilter{.event_types = {"go"}}, [](const StateGraph& g, const GraphEventRecord&) {
        // Both versions are computed before either patch is applied. The first is one too high and
        // is rejected, which leaves the graph's version unchanged, so the second still fits.
        return std::vector<GraphPatch>{{g.version + 1, {}}, {g.version, {op::AddObject{"o", "t", nullptr}}}};
      }));
  rt.register_behavior(std::make_shared<Reaction>(
      "failing", EventFilter{.event_types = {"go"}},
      [](const auto&, const auto&) -> std::vector<GraphPatch> { throw std::runtime_error("nope"); }));
  // The filter names behavior.started on purpose: if such records could trigger behaviors, the
  // counter would pass 1.
  rt.register_behavior(std::make_shared<Reaction>(
      "watcher", EventFilter{.event_types = {"object.created", "behavior.started"}},
      [&](const StateGraph& g, const GraphEventRecord&) {
        ++completed_runs;
        EXPECT_TRUE(g.objects.contains("o")) << "sees the whole patch";
        return std::vector<GraphPatch>{};
      }));
  EXPECT_EQ(error_text_of_register(rt), "behavior `adder` is already registered");

  const GraphEventRecord trigger = rt.emit(ev::Custom{"go", nullptr});
  // The order shows the queueing: both behaviors matching "go" finish before the watcher starts,
  // although object_created was recorded while the first was still running. The failure in the
  // second does not stop the watcher.
  EXPECT_EQ(event_tags_of(rt),
            (std::vector<std::string>{"custom", "behavior_started", "patch_proposed", "patch_rejected",
                                      "patch_proposed", "object_created", "patch_applied",
                                      "behavior_completed", "behavior_started", "behavior_failed",
                                      "behavior_started", "behavior_completed"}));
  EXPECT_EQ(completed_runs, 1) << "once, for object_created; behavior records never trigger";
  const auto& log = rt.events();
  // Entries 1, 2, 4 and 7 come from the adder and 8 and 9 from the failing behavior, and all of
  // them name the custom event as their cause.
  for (std::size_t i : {1u, 2u, 4u, 7u, 8u, 9u}) EXPECT_EQ(log[i].causation_id, trigger.id) << i;
  EXPECT_EQ(std::get<ev::BehaviorFailed>(log[9].event).error, "nope");
  EXPECT_EQ(log[10].causation_id, log[5].id) << "the watcher ran on the object_created record";
}

TEST(GraphRuntimeBehaviors, RecursionStopsAtDepth64) {
  GraphRuntime rt;
  int runs = 0;
  rt.register_behavior(std::make_shared<Reaction>("again", EventFilter{.event_types = {"patch.applied"}},
                                                  [&](const StateGraph& g, const GraphEventRecord&) {
                                                    ++runs;
                                                    // An empty patch at the current version is still
                                                    // applied and recorded, so each run produces the
                                                    // record that triggers the next.
                                                    return std::vector<GraphPatch>{{g.version, {}}};
                                                  }));
  try {
    // A new graph is at version 0, so this first patch is accepted. The call drains the behaviors
    // itself, which is why the error surfaces here.
    rt.propose_patch({0, {}});
    FAIL() << "recursion limit";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.kind(), RuntimeError::Kind::behavior_recursion_exceeded);
    EXPECT_STREQ(e.what(), "behavior recursion depth of 64 exceeded");
  }
  EXPECT_EQ(runs, 64) << "depths 0 to 63";
  // The records of the depth-64 patch are still queued; the next drain
  // meets them first and fails again without running the behavior.
  EXPECT_THROW(rt.drain_behaviors(), RuntimeError);
  EXPECT_EQ(runs, 64);
  // The failed drain must have used up the leftover records, because a throw from this second one
  // would fail the test.
  rt.drain_behaviors();
}

}  // namespace
}  // namespace nyx::state_graph
