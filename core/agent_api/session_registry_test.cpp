/*
 * Checks how session ids are taken, refused and freed, mostly through a real agent whose sessions
 * are created and closed on the fixture's runtime. Where a state is hard to reach that way, the
 * tests lock the registry and write or erase slots by hand, or set the agent's closed flag
 * directly. The last test needs no agent and drives the pruning of a bare registry.
 */
#include "core/agent_api/session_registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "core/agent_api/agent_sessions.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/session_test_fixture.hpp"
#include "core/error/code_error.hpp"
#include "core/mcp/manager.hpp"
#include "core/queue/session_lane_queue.hpp"
#include "core/subagent_task_tracker/in_memory_subagent_task_tracker.hpp"
#include "core/tools/tool_executor.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent_api {
namespace {

using error::CodeError;

class SessionRegistryTest : public SessionTest {
 protected:
  std::shared_ptr<AgentSession> open(std::optional<std::string> id) {
    SessionOptions o;
    o.session_id = std::move(id);
    return rt.block_on(create_session_async(agent, workspace.path().string(), std::move(o)));
  }
  // The error text of a failed creation.
  std::string failure(std::optional<std::string> id, SessionOptions o = {}) {
    // The options come by value, so a test can pass the same ones to several calls.
    o.session_id = std::move(id);
    try {
      rt.block_on(create_session_async(agent, workspace.path().string(), std::move(o)));
    } catch (const CodeError& e) {
      return e.message();
    }
    // Returned when nothing was thrown, so a creation that wrongly succeeds shows up as a readable
    // mismatch in the caller's comparison.
    return "created";
  }
  std::shared_ptr<SessionRegistry> registry() { return agent->session_registry(); }
};

TEST_F(SessionRegistryTest, GeneratedIdsAreDistinctAndListedSorted) {
  auto a = open(std::nullopt);
  auto b = open(std::nullopt);
  EXPECT_NE(a->session_id, b->session_id);
  EXPECT_EQ(a->session_id.size(), 36u);
  auto c = open("0-first");
  auto listed = agent->list_sessions();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  // '-' sorts before digits and letters, so "0-first" comes ahead even of an id that starts with 0
  // and goes on with one of those.
  EXPECT_EQ(listed.front(), "0-first");
}

TEST_F(SessionRegistryTest, AnIdWithAnySlotIsRefusedAtOnce) {
  auto live = open("live");
  // Kept in a named variable because the guard's destructor would free the id before the loop
  // below tries it.
  auto reserved = SessionReservation::reserve(registry(), agent->closed_flag(), "reserved");
  {
    std::lock_guard lock(registry()->mu);
    // Written by hand, with no guard behind it, so the slot stays Replacing until the test ends.
    // Together the three ids cover each kind of slot the variant can hold.
    registry()->sessions["replacing"] = ReplacingSlot{99, live->close_handle};
  }
  for (const char* id : {"live", "reserved", "replacing"}) {
    EXPECT_EQ(failure(id), "Invalid session configuration for 'session_id': session '" + std::string(id) +
                               "' is already live or being built")
        << id;
  }
  EXPECT_FALSE(live->is_closed());
  // Ids being built are not listed; ids being replaced are.
  EXPECT_EQ(agent->list_sessions(), (std::vector<std::string>{"live", "replacing"}));
}

TEST_F(SessionRegistryTest, ClosedDroppedAndFailedBuildsFreeTheirIds) {
  auto first = open("s");
  EXPECT_TRUE(rt.block_on(agent->close_session("s")));
  EXPECT_TRUE(first->is_closed());
  // The first close already took the id out of use, so closing it again reports false, the same as
  // for an id that was never opened.
  EXPECT_FALSE(rt.block_on(agent->close_session("s")));
  EXPECT_FALSE(rt.block_on(agent->close_session("never")));

  auto second = open("s");  // the closed session's slot was pruned
  // Drops the session without closing it. Its slot holds just a weak pointer, so the id counts as
  // dead once the session is gone.
  second.reset();
  EXPECT_TRUE(agent->list_sessions().empty());
  auto third = open("s");  // and the dropped one's
  EXPECT_EQ(third->session_id, "s");

  SessionOptions bad;
  // A value that session creation refuses, which makes the build fail with an error naming the
  // temperature.
  bad.temperature = 7.0f;
  const std::string refused = failure("t", bad);
  EXPECT_NE(refused.find("temperature"), std::string::npos) << refused;
  EXPECT_EQ(failure("t", bad), refused);  // not "already live": the id was freed
  { auto abandoned = SessionReservation::reserve(registry(), agent->closed_flag(), "u"); }
  EXPECT_EQ(open("u")->session_id, "u");
}

TEST_F(SessionRegistryTest, FinalizeRefusesAClosedAgentAndALostReservation) {
  {
    // Declared before the lock, so the lock is released first when the block ends. The guard's
    // destructor locks the same mutex and would otherwise block on its own thread.
    auto stale = SessionReservation::reserve(registry(), agent->closed_flag(), "x");
    // Another build's slot under the same id: the stale guard must leave it.
    std::lock_guard lock(registry()->mu);
    // Tokens count up from 0, so 1000 cannot be the one the stale guard was given here.
    registry()->sessions["x"] = ReservedSlot{1000};
  }
  {
    std::lock_guard lock(registry()->mu);
    ASSERT_TRUE(registry()->sessions.contains("x"));
    registry()->sessions.erase("x");
  }

  // Opened for its close handle, which the two finalize calls below need as an argument.
  auto session = open("y");
  auto lost = SessionReservation::reserve(registry(), agent->closed_flag(), "z");
  {
    std::lock_guard lock(registry()->mu);
    // Takes the slot away behind the guard's back, so finalize finds nothing under "z" and throws.
    registry()->sessions.erase("z");
  }
  try {
    std::move(lost).finalize(session->close_handle);
    FAIL() << "finalized a lost reservation";
  } catch (const CodeError& e) {
    EXPECT_EQ(e.message(), "Session error: Session build reservation was lost for 'z'");
  }

  auto late = SessionReservation::reserve(registry(), agent->closed_flag(), "w");
  // Setting the flag alone leaves the slot of "w" in the table, so finalize is what has to notice
  // the closed agent and remove it.
  agent->closed_flag()->store(true);
  try {
    std::move(late).finalize(session->close_handle);
    FAIL() << "finalized on a closed agent";
  } catch (const CodeError& e) {
    EXPECT_EQ(e.message(), "Session '<agent-closed>' is closed");
  }
  std::lock_guard lock(registry()->mu);
  // The guard for "w" is still in scope, so it was finalize that erased the slot and not the
  // destructor.
  EXPECT_FALSE(registry()->sessions.contains("w"));
}

TEST_F(SessionRegistryTest, ClosingTheAgentClosesItsSessionsAndRefusesNewOnes) {
  auto a = open("a");
  auto b = open("b");
  rt.block_on(agent->close_agent());
  EXPECT_TRUE(a->is_closed());
  EXPECT_TRUE(b->is_closed());
  rt.block_on(agent->close_agent());  // does nothing more
  EXPECT_EQ(failure("c"), "Session '<agent-closed>' is closed");
  EXPECT_TRUE(agent->list_sessions().empty());
}

TEST_F(SessionRegistryTest, ADroppedIdleSessionReleasesWhatItHeld) {
  SessionOptions o;
  o.session_id = "gone";
  // The queue and the confirmation policy are set so that the session owns a lane queue and a
  // confirmation manager to watch.
  o.queue_config = queue::SessionQueueConfig{};
  o.confirmation_policy = permissions::ConfirmationPolicy{};
  auto s = rt.block_on(create_session_async(agent, workspace.path().string(), std::move(o)));
  std::weak_ptr<queue::SessionLaneQueue> lanes = s->lane_queue;
  std::weak_ptr<permissions::ConfirmationProvider> confirmations = s->agent_config.confirmation_manager;
  // An empty weak pointer also counts as expired, so without these two checks the matching ones at
  // the end could pass with nothing ever created.
  ASSERT_FALSE(lanes.expired());
  ASSERT_FALSE(confirmations.expired());
  std::weak_ptr<AgentSession> session = s;
  std::weak_ptr<tools::ToolExecutor> executor = s->tool_executor;
  std::weak_ptr<tools::ToolRegistry> tools = s->tool_executor->registry();
  std::weak_ptr<SessionCloseHandle> close_handle = s->close_handle;
  std::weak_ptr<mcp::McpManager> own_mcp = s->mcp_manager;
  std::weak_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> tracker = s->task_tracker;
  std::weak_ptr<skills::SkillRegistry> skills = s->agent_config.skill_registry;
  // Drops the test's one strong reference. Whatever is still alive afterwards is held by a
  // reference cycle or by an owner outside the session.
  s.reset();
  EXPECT_TRUE(session.expired());
  EXPECT_TRUE(executor.expired());
  EXPECT_TRUE(tools.expired());
  EXPECT_TRUE(close_handle.expired());
  EXPECT_TRUE(own_mcp.expired());
  EXPECT_TRUE(tracker.expired());
  EXPECT_TRUE(skills.expired());
  EXPECT_TRUE(lanes.expired());
  EXPECT_TRUE(confirmations.expired());
  EXPECT_TRUE(agent->list_sessions().empty());
}

}  // namespace
}  // namespace nyx::agent_api

namespace nyx::agent_api {
namespace {

TEST(SessionRegistryPruning, AReservationFreesItsOwnDeadIdAndPrunesAllOnceTheTableDoubled) {
  SessionRegistry registry;
  auto fill_dead = [&](int from, int to) {
    // A default LiveSlot has an empty weak pointer, which is_dead treats as a session that is
    // gone.
    for (int i = from; i < to; ++i) registry.sessions.emplace("dead-" + std::to_string(i), LiveSlot{});
  };
  fill_dead(0, 40);
  // 40 slots are below the first threshold of 2 * 32 = 64, so just the requested id is looked at.
  registry.prune_for_reservation("dead-3");
  EXPECT_FALSE(registry.sessions.contains("dead-3"));
  EXPECT_EQ(registry.sessions.size(), 39u);  // below the threshold: only that id
  fill_dead(40, 64);
  // 39 slots left plus 24 new ones make 63, and this one brings the table to exactly 64, where the
  // full prune starts.
  registry.sessions.emplace("building", ReservedSlot{7});
  registry.prune_for_reservation("fresh");
  ASSERT_EQ(registry.sessions.size(), 1u);  // doubled: every dead slot goes, the reservation stays
  EXPECT_TRUE(registry.sessions.contains("building"));
}

}  // namespace
}  // namespace nyx::agent_api
