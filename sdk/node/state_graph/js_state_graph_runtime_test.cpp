/*
 * Pins which failures leave the runtime's lock usable and which close it for good. Each test wraps
 * a fresh GraphRuntime and drives it through the same member functions the JavaScript class calls,
 * so no Node environment is needed. One test fails with the runtime's own errors and goes on using
 * it; the other throws a foreign exception under the lock and then expects refusals.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "sdk/node/state_graph/js_state_graph_runtime.hpp"

namespace nyx::node {
namespace {

namespace members = state_graph_members;

// Turns an outcome into one comparable text. A JsException gives its bare reason, while another
// standard exception gets the prefix "other: ", so a test also pins which kind of failure came
// out.
std::string failure_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const JsException& e) {
    EXPECT_EQ(e.failure().status, "GenericFailure");
    return e.failure().reason;
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "no failure";
}

TEST(JsStateGraphRuntime, TheRuntimesOwnErrorsLeaveTheLockUsable) {
  JsStateGraphRuntime rt{state_graph::GraphRuntime()};
  // With a limit of 1 the first goal is accepted and the second is refused.
  rt.lock([](state_graph::GraphRuntime& r) { r.set_event_limit(1); });
  members::run_goal(rt, "g");
  EXPECT_EQ(failure_text([&] { members::run_goal(rt, "again"); }), "other: event limit of 1 exceeded");
  EXPECT_EQ(failure_text([&] { members::fork_at(rt, 3); }), "other: cannot fork at exclusive sequence 3");
  EXPECT_FALSE(rt.poisoned());
  // Reading the version takes the lock again, so this call would throw had either error poisoned
  // it.
  EXPECT_EQ(members::version(rt), 0);
}

TEST(JsStateGraphRuntime, AnUnexpectedFailureHoldingTheLockPoisonsItForGood) {
  JsStateGraphRuntime rt{state_graph::GraphRuntime()};
  // std::length_error is none of the types lock() passes through untouched, so it reaches the
  // catch-all that sets the flag.
  EXPECT_THROW(rt.lock([](state_graph::GraphRuntime&) -> int { throw std::length_error("broken"); }),
               std::length_error);
  EXPECT_TRUE(rt.poisoned());
  // The payload and the patch are well formed, so the refusal can only come from the lock and not
  // from parsing.
  const std::function<void()> members_that_lock[] = {
      [&] { members::branch_id(rt); },
      [&] { members::version(rt); },
      [&] { members::graph_json(rt); },
      [&] { members::events_json(rt); },
      [&] { members::emit_custom(rt, "n", "1"); },
      [&] { members::run_goal(rt, "g"); },
      [&] { members::propose_patch(rt, R"({"expected_graph_version":0,"operations":[]})"); },
      [&] { members::fork_at(rt, 0); },
      [&] { members::diff_json(rt, rt); },
  };
  for (const auto& member : members_that_lock)
    EXPECT_EQ(failure_text(member), "state graph runtime lock poisoned");
  // Input errors come first, before the lock.
  EXPECT_EQ(failure_text([&] { members::fork_at(rt, -1); }), "fork sequence must be non-negative");
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this prefix; the detail after it is left open.
  EXPECT_EQ(failure_text([&] { members::emit_custom(rt, "n", "{"); }).rfind("invalid custom payload: ", 0),
            0u);
}

}  // namespace
}  // namespace nyx::node
