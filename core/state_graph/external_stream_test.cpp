/*
 * Tests how the runtime projects events of external streams: which sequence it takes next, what a
 * redelivery or a refusal leaves behind, what an accepted event adds to the log, and how cursors
 * come back after a restore or a fork. The helpers supply an event, a patch that adds one object,
 * and a runtime with three accepted events, so each test spells out only what differs. Refusals
 * are compared by their whole message.
 */
#include <gtest/gtest.h>

#include "core/state_graph/runtime.hpp"
#include "core/state_graph/runtime_error.hpp"

namespace nyx::state_graph {
namespace {

// The id defaults to "e" plus the sequence, so two calls with the same sequence build the same
// event, which is how the tests imitate a redelivery.
ExternalEvent external_event_at(std::uint64_t sequence, std::string event_id = "",
                                std::string source = "src") {
  if (event_id.empty()) event_id = "e" + std::to_string(sequence);
  return {source, "s1", sequence, event_id, "ext.happened", sequence};
}

// One object per event, so every projection changes the graph.
GraphPatch add_one(const GraphRuntime& rt, const std::string& id) {
  // The expected version is read at the time of the call, so the patch has to be built anew after
  // each change to the graph.
  return {rt.graph().version, {op::AddObject{id, "t", nullptr}}};
}

// Returns the error text, or "accepted", so an event wrongly let through shows up as a text
// mismatch in the caller.
std::string projection_refusal(GraphRuntime& rt, const ExternalEvent& e, GraphPatch p) {
  const std::size_t size = rt.events().size();
  try {
    rt.project_external(e, std::move(p));
  } catch (const RuntimeError& err) {
    EXPECT_EQ(rt.events().size(), size) << "a refused event records nothing";
    return err.what();
  }
  return "accepted";
}

// Leaves objects o1 to o3, graph version 3 and a cursor at 3 for stream src/s1.
GraphRuntime three_events() {
  GraphRuntime rt;
  for (std::uint64_t s = 1; s <= 3; ++s) {
    EXPECT_EQ(rt.project_external(external_event_at(s), add_one(rt, "o" + std::to_string(s))),
              ExternalProjectionOutcome::applied);
  }
  return rt;
}

TEST(ExternalStreams, CursorAcceptsTheNextAndRecognisesRedelivery) {
  GraphRuntime fresh;
  EXPECT_EQ(projection_refusal(fresh, external_event_at(2), add_one(fresh, "x")),
            "external stream `src/s1` sequence diverged: expected 1, got 2");
  EXPECT_EQ(projection_refusal(fresh, external_event_at(0), add_one(fresh, "x")),
            "external stream `src/s1` sequence diverged: expected 1, got 0");

  GraphRuntime rt = three_events();
  const std::size_t size = rt.events().size();
  // Sequence 2 with its known id "e2" is a duplicate: the patch is dropped although it would fit
  // the graph.
  EXPECT_EQ(rt.project_external(external_event_at(2), add_one(rt, "x")),
            ExternalProjectionOutcome::duplicate);
  EXPECT_EQ(rt.events().size(), size);
  EXPECT_FALSE(rt.graph().objects.contains("x"));
  EXPECT_EQ(projection_refusal(rt, external_event_at(2, "other"), add_one(rt, "x")),
            "external stream `src/s1` event at sequence 2 conflicts with the observed event id");
  // Sequence 0 lies behind the cursor but was never observed, so it is a conflict here, while the
  // fresh runtime above reports a divergence.
  EXPECT_EQ(projection_refusal(rt, external_event_at(0), add_one(rt, "x")),
            "external stream `src/s1` event at sequence 0 conflicts with the observed event id");
  EXPECT_EQ(projection_refusal(rt, external_event_at(5), add_one(rt, "x")),
            "external stream `src/s1` sequence diverged: expected 4, got 5");
  EXPECT_EQ(projection_refusal(rt, external_event_at(4), {rt.graph().version - 1, {}}),
            "invalid external projection: graph version conflict: expected 2, current 3");
  EXPECT_EQ(projection_refusal(rt, external_event_at(4), add_one(rt, "o1")),
            "invalid external projection: object `o1` already exists");
  // The same stream id from another source is another stream.
  EXPECT_EQ(rt.project_external(external_event_at(1, "", "other"), {rt.graph().version, {}}),
            ExternalProjectionOutcome::applied);
  // Sequence 4 was refused twice above for its patch, and is still the next one expected.
  EXPECT_EQ(rt.project_external(external_event_at(4), add_one(rt, "o4")), ExternalProjectionOutcome::applied)
      << "refusals left the cursor where it was";
}

TEST(ExternalStreams, AnAcceptedEventIsOneChainAndOnlyItsObservationIsQueued) {
  GraphRuntime rt;
  rt.emit(ev::Custom{"before", nullptr});
  ASSERT_EQ(rt.project_external(external_event_at(1),
                                {0, {op::AddObject{"a", "t", 1}, op::AddObject{"b", "t", 2}}}),
            ExternalProjectionOutcome::applied);
  const auto& log = rt.events();
  // One record for "before", one for each of the two added objects and three more for the
  // projection, the last being the observation.
  ASSERT_EQ(log.size(), 6u);
  // The chain starts without a cause, so it is not tied to the event emitted before it.
  EXPECT_FALSE(log[1].causation_id);
  for (std::size_t i = 2; i < 6; ++i) EXPECT_EQ(log[i].causation_id, log[i - 1].id);
  const auto& observed = std::get<ev::ExternalEventObserved>(log[5].event);
  EXPECT_EQ(observed, (ev::ExternalEventObserved{"src", "s1", 1, "e1", "ext.happened", 1}));
}

TEST(ExternalStreams, RoomForTheWholeProjectionIsCheckedFirst) {
  GraphRuntime rt;
  rt.set_event_limit(10);
  for (int i = 0; i < 6; ++i) rt.emit(ev::Custom{"n", i});
  // 6 + 1 + 3 = 10 fits; one record more does not.
  GraphRuntime full = rt;
  // `full` is a copy, so its seventh record leaves `rt` at six. A projection with one operation
  // needs four records, and 7 + 4 = 11 is over the limit.
  full.emit(ev::Custom{"n", 7});
  EXPECT_EQ(projection_refusal(full, external_event_at(1), add_one(full, "a")), "event limit of 10 exceeded");
  EXPECT_EQ(rt.project_external(external_event_at(1), add_one(rt, "a")), ExternalProjectionOutcome::applied);
  EXPECT_EQ(rt.events().size(), 10u);
}

TEST(ExternalStreams, CursorsAreRebuiltFromTheLog) {
  GraphRuntime rt = three_events();
  GraphRuntime restored = GraphRuntime::restore(rt.events());
  EXPECT_EQ(restored.project_external(external_event_at(3), add_one(restored, "x")),
            ExternalProjectionOutcome::duplicate);
  // No outcome means the event is new and would be taken; a known one reports duplicate.
  EXPECT_EQ(restored.check_external(external_event_at(4)), std::nullopt);

  // Forked before the third observation, a branch takes another third event.
  const auto& log = rt.events();
  // This is the record's sequence in the log, not the stream's number 3.
  std::uint64_t third = 0;
  for (const auto& r : log) {
    if (const auto* o = std::get_if<ev::ExternalEventObserved>(&r.event); o && o->sequence == 3)
      third = r.sequence;
  }
  // The fork leaves out the record at `third` itself, so number 3 is free again on the branch
  // while number 2 is still known.
  GraphRuntime branch = rt.fork_at(third);
  EXPECT_EQ(branch.check_external(external_event_at(3, "different")), std::nullopt);
  EXPECT_EQ(branch.check_external(external_event_at(2)), ExternalProjectionOutcome::duplicate);

  // A log whose observations of one stream skip a number is refused.
  std::vector<GraphEventRecord> gap;
  GraphRuntime writer;
  // emit takes these observations without checking their order, which lets the test write a gap.
  // They share the id "e" because the rebuild compares sequences, not ids.
  for (std::uint64_t s : {1, 2, 4}) {
    writer.emit(ev::ExternalEventObserved{"src", "s1", s, "e", "n", nullptr});
  }
  try {
    GraphRuntime::restore(writer.events());
    FAIL() << "gap";
  } catch (const ReplayError& e) {
    EXPECT_STREQ(e.what(),
                 "invalid graph mutation: external stream `src/s1` sequence diverged: expected 3, got 4");
  }
}

}  // namespace
}  // namespace nyx::state_graph
