#include "core/queue/session_command_adapter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "async/runtime.hpp"
#include "core/queue/session_queue_test_support.hpp"
#include "lane/lane_error.hpp"

namespace nyx::queue {
namespace {

using namespace std::chrono_literals;
using test::ScriptedCommand;

// One submission's adapter over a pending table, without lanes: each test
// plays the host on the table directly.
class SessionCommandAdapterTest : public ::testing::Test {
 protected:
  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  std::shared_ptr<PendingExternalTasks> pending = std::make_shared<PendingExternalTasks>();
  test::SessionEvents events;

  std::shared_ptr<SessionCommandAdapter> adapter(TaskHandlerMode mode, std::uint64_t timeout_ms,
                                                 ScriptedCommand::Script script = {}) {
    return std::make_shared<SessionCommandAdapter>(
        SessionCommandAdapter::Submission{"s-1", "s", SessionLane::Execute, {mode, timeout_ms}},
        test::command(std::move(script)), pending, events.tx, clock);
  }
  async::JoinHandle<json::Value> start(std::shared_ptr<SessionCommandAdapter> a) {
    return rt.spawn([](std::shared_ptr<SessionCommandAdapter> a) -> async::Awaitable<json::Value> {
      co_return co_await a->execute();
    }(std::move(a)));
  }
  // Waits until the attempt announced its task.
  void await_pending() {
    auto r = rt.block_on(events.rx.recv());
    ASSERT_NE(std::get<events::AgentEvent>(r).get_if<events::ExternalTaskPending>(), nullptr);
  }
  // "value:<json>" or "<kind>:<display text>".
  std::string outcome(async::JoinHandle<json::Value>& h) {
    try {
      return "value:" + rt.block_on(h.join()).dump();
    } catch (const lane::LaneError& e) {
      return std::string(lane::kind_name(e.kind())) + ":" + e.what();
    }
  }
};

TEST_F(SessionCommandAdapterTest, EachModeMapsItsOutcome) {
  auto internal = start(adapter(TaskHandlerMode::Internal, 1, {.failure = "disk full"}));
  EXPECT_EQ(outcome(internal), "CommandError:Command execution error: disk full");
  EXPECT_TRUE(events.drain().empty());
  // A command that may have acted already: the same text, but final.
  auto acted = start(adapter(TaskHandlerMode::Internal, 1, {.failure = "disk full", .repeatable = false}));
  EXPECT_EQ(outcome(acted), "UnrecoverableJob:Command execution error: disk full");

  struct HostAnswer {
    ExternalTaskResult answer;
    const char* outcome;
  };
  const HostAnswer answers[] = {
      {{true, nullptr, std::nullopt}, "value:null"},
      {{true, {{"a", 1}}, "ignored"}, R"(value:{"a":1})"},
      {{false, 1, std::nullopt}, "CommandError:Command execution error: External task failed"},
      {{false, nullptr, "denied by host"}, "CommandError:Command execution error: denied by host"},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.outcome);
    auto h = start(adapter(TaskHandlerMode::External, 60000, {.payload = {{"p", 1}}}));
    await_pending();
    auto listed = pending->list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].payload, (json::Value{{"p", 1}}));
    auto entry = pending->take("s-1");
    ASSERT_TRUE(entry);
    if (a.answer.success) {
      entry->answer.send(a.answer.result);
    } else {
      entry->answer.send(CommandFailure{a.answer.error.value_or("External task failed")});
    }
    EXPECT_EQ(outcome(h), a.outcome);
  }
  // The host's side dropped unanswered.
  auto dropped = start(adapter(TaskHandlerMode::External, 60000));
  await_pending();
  pending->take("s-1").reset();
  EXPECT_EQ(outcome(dropped), "CommandError:Command execution error: Channel closed");

  // Hybrid: told before and after, never waiting in the table.
  auto hybrid = start(adapter(TaskHandlerMode::Hybrid, 7, {.type = "edit", .failure = "no match"}));
  EXPECT_EQ(outcome(hybrid), "CommandError:Command execution error: no match");
  auto told = events.drain();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(
      *told[0].get_if<events::ExternalTaskPending>(),
      (events::ExternalTaskPending{"s-1", "s", SessionLane::Execute, "edit", json::Value::object(), 7}));
  EXPECT_EQ(*told[1].get_if<events::ExternalTaskCompleted>(),
            (events::ExternalTaskCompleted{"s-1", "s", false}));
  EXPECT_TRUE(pending->list().empty());
}

TEST_F(SessionCommandAdapterTest, UnansweredTaskTimesOutAndLeavesTheTable) {
  auto zero = start(adapter(TaskHandlerMode::External, 0));
  EXPECT_EQ(outcome(zero), "Timeout:Command timed out after 0ns");
  EXPECT_TRUE(pending->list().empty());

  auto h = start(adapter(TaskHandlerMode::External, 5000));
  await_pending();
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(5s);
  EXPECT_EQ(outcome(h), "Timeout:Command timed out after 5s");
  EXPECT_TRUE(pending->list().empty());
  EXPECT_FALSE(pending->take("s-1"));  // a completion now finds nothing and reports false
}

// Mended: an answer taken from the table while the deadline passes is the
// outcome; before, the waiter timed out although completion reported true.
TEST_F(SessionCommandAdapterTest, AnswerTakenAsTheDeadlinePassesIsDelivered) {
  auto h = start(adapter(TaskHandlerMode::External, 5000));
  await_pending();
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  auto entry = pending->take("s-1");  // completion took the entry ...
  ASSERT_TRUE(entry);
  clock->advance(5s);  // ... the deadline passes before it answers ...
  ASSERT_TRUE(clock->wait_for_no_sleepers());
  entry->answer.send(json::Value("late but delivered"));  // ... and the answer still counts
  EXPECT_EQ(outcome(h), R"(value:"late but delivered")");
}

// Mended: an attempt dropped while it waits (the lane's own time-out, the
// runtime) takes its entry with it instead of leaving a task no one waits for.
TEST_F(SessionCommandAdapterTest, DroppedWaiterRemovesItsEntry) {
  auto h = start(adapter(TaskHandlerMode::External, 60000));
  await_pending();
  ASSERT_EQ(pending->list().size(), 1u);
  rt.block_on(h.abort());
  EXPECT_THROW(rt.block_on(h.join()), std::exception);
  EXPECT_TRUE(pending->list().empty());

  // A dropped attempt leaves a newer registration under the same id alone.
  auto first = start(adapter(TaskHandlerMode::External, 60000));
  await_pending();
  auto second = start(adapter(TaskHandlerMode::External, 60000));
  await_pending();
  rt.block_on(first.abort());
  EXPECT_THROW(rt.block_on(first.join()), std::exception);
  ASSERT_EQ(pending->list().size(), 1u);
  pending->take("s-1")->answer.send(json::Value(2));
  EXPECT_EQ(outcome(second), "value:2");
}

TEST_F(SessionCommandAdapterTest, RegistrationAfterShutdownIsRefusedUnannounced) {
  pending->mark_shutting_down();
  auto h = start(adapter(TaskHandlerMode::External, 60000));
  EXPECT_EQ(outcome(h), "CommandError:Command execution error: Session queue is shutting down");
  EXPECT_TRUE(events.drain().empty());
  EXPECT_TRUE(pending->list().empty());
}

}  // namespace
}  // namespace nyx::queue
