/*
 * Checks the stream's transition function on its own, which needs no JavaScript environment
 * because the function is pure. One test pins chosen steps in a table. The other two sweep the
 * phases and inputs listed below with zero to three waiting calls, and check rules that must hold
 * across the combinations rather than exact results.
 */
#include "sdk/node/event_stream/event_stream_phase.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace nyx::node {
namespace {

using enum StreamPhase;
using enum StreamInput;
using enum StreamAction;

// Kept by hand, like the inputs below: an enumerator missing from either list is skipped by both
// sweeps without any failure.
constexpr StreamPhase kPhases[] = {Idle, Reading, AwaitingItem, Releasing, Ended};
constexpr StreamInput kInputs[] = {ReadAsked, ItemTaken, NothingSent,   LastTaken,
                                   Woken,     Released,  ReleaseFailed, StepFailed};

// Each row gives a phase, an input, the calls already waiting, and the expected next phase and
// action. The count decides some rows: an item with three waiting leaves two, so the stream reads
// on, while with one waiting none is left and it goes idle.
TEST(EventStreamPhase, StepsThatMatter) {
  struct Case {
    const char* why;
    StreamPhase phase;
    StreamInput input;
    std::size_t waiting;
    StreamStep expected;
  };
  const std::vector<Case> cases = {
      {"an idle stream reads for the call at once", Idle, ReadAsked, 0, {Reading, Queue}},
      {"a call behind an armed wake waits in line", AwaitingItem, ReadAsked, 2, {AwaitingItem, Queue}},
      {"a call during the release waits for it, not the channel",
       Releasing,
       ReadAsked,
       1,
       {Releasing, Queue}},
      {"a call after the end is answered at once", Ended, ReadAsked, 0, {Ended, AnswerEnd}},
      {"an item goes to the first call, the others read on", Reading, ItemTaken, 3, {Reading, SettleFirst}},
      {"the last waiting call's item leaves the stream idle", Reading, ItemTaken, 1, {Idle, SettleFirst}},
      {"an empty channel arms a wake", Reading, NothingSent, 2, {AwaitingItem, ArmWake}},
      {"the last event is held for the release, not handed out",
       Reading,
       LastTaken,
       2,
       {Releasing, StartRelease}},
      {"a wake reads", AwaitingItem, Woken, 1, {Reading, None}},
      {"the release hands out the last event and the end",
       Releasing,
       Released,
       2,
       {Ended, SettleLastThenEnd}},
      {"a failed release fails the first call, the others read on",
       Releasing,
       ReleaseFailed,
       2,
       {Reading, SettleFirst}},
      {"a failed release of the only call leaves the stream idle",
       Releasing,
       ReleaseFailed,
       1,
       {Idle, SettleFirst}},
      {"a release that could not start fails the calls", Releasing, StepFailed, 2, {Idle, RejectAll}},
      {"a wake that could not be armed fails the calls", AwaitingItem, StepFailed, 1, {Idle, RejectAll}},
      {"a stale wake does not read while the release holds the last event",
       Releasing,
       Woken,
       1,
       {Releasing, None}},
      {"a stale wake on an idle stream does nothing", Idle, Woken, 0, {Idle, None}},
      {"a release given up on does not end the stream", Idle, Released, 0, {Idle, None}},
      {"nothing reopens an ended stream", Ended, Woken, 0, {Ended, None}},
  };
  // A mismatch does not stop the loop, so the remaining rows still run, and the row's reason is
  // printed with the failure.
  for (const auto& c : cases) EXPECT_EQ(stream_step(c.phase, c.input, c.waiting), c.expected) << c.why;
}

// A host that has seen the end may send its next request at once, so the
// end (or the last event) must not go out before the session is released.
TEST(EventStreamPhase, TheEndGoesOutOnlyAfterTheRelease) {
  for (StreamPhase phase : kPhases) {
    for (StreamInput input : kInputs) {
      // Zero to three covers both sides of the comparisons the transition makes, waiting > 0 and
      // waiting > 1. With 5 phases and 8 inputs that is 160 steps.
      for (std::size_t waiting = 0; waiting < 4; ++waiting) {
        StreamStep step = stream_step(phase, input, waiting);
        // A step counts as ending if its action hands out the end, or if it enters Ended by
        // whatever action. Staying in Ended with no action does not count.
        bool ends = step.action == AnswerEnd || step.action == SettleLastThenEnd ||
                    (step.phase == Ended && phase != Ended);
        if (ends) {
          EXPECT_TRUE(phase == Ended || (phase == Releasing && input == Released))
              << static_cast<int>(phase) << " " << static_cast<int>(input);
        }
      }
    }
  }
}

// From every state the stream can be in, whatever arrives: the asking call is
// queued or answered, and calls wait exactly while a read, a wake or the
// release is on its way for them.
TEST(EventStreamPhase, NoCallIsLeftWithNothingOnItsWay) {
  // The phases in which something is on its way that will later settle the waiting calls.
  auto serving = [](StreamPhase p) { return p == Reading || p == AwaitingItem || p == Releasing; };
  for (StreamPhase phase : kPhases) {
    for (StreamInput input : kInputs) {
      for (std::size_t waiting = 0; waiting < 4; ++waiting) {
        // Skips states that break the invariant before the step, such as Idle with a call waiting.
        // From there a stale wake does nothing and leaves the call waiting, which would fail the
        // check below for a state outside the rule.
        if (serving(phase) != (waiting > 0)) continue;
        StreamStep step = stream_step(phase, input, waiting);
        // Replays on a plain count what the action does to the queue. AnswerEnd leaves it alone,
        // because the asking call is settled without ever joining the queue.
        std::size_t after = waiting;
        if (step.action == Queue) ++after;
        // Cannot wrap below zero: this action comes only from Reading and Releasing, and the skip
        // above leaves those at least one waiting call.
        if (step.action == SettleFirst) --after;
        if (step.action == SettleLastThenEnd || step.action == RejectAll) after = 0;
        if (input == ReadAsked) EXPECT_TRUE(step.action == Queue || step.action == AnswerEnd);
        // The invariant must hold again after the step. Reading with two waiting and an item taken
        // leaves one call and stays in Reading; with one waiting it leaves none and moves to Idle.
        EXPECT_EQ(serving(step.phase), after > 0)
            << static_cast<int>(phase) << " " << static_cast<int>(input) << " " << waiting;
      }
    }
  }
}

}  // namespace
}  // namespace nyx::node
