/*
 * Drives the session queue through real lanes on a two-thread runtime, with a manual clock and a
 * captured event channel. The fixture turns the coroutine interface into blocking calls, so a test
 * submits a scripted command, waits for its reply and then compares replies, events and manager
 * state. Covered are the lane settings, storage reload and write failures, task numbering, host
 * completion, shutdown, and the agreement between the three ways to submit. Lane time passes when
 * a test advances the clock, so a retry's back-off does not end by itself.
 */
#include "core/queue/session_lane_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/queue/session_lanes.hpp"
#include "core/queue/session_queue_test_support.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::queue {
namespace {

using namespace std::chrono_literals;
using test::ScriptedCommand;

class SessionLaneQueueTest : public ::testing::Test {
 protected:
  // Shared with every queue that make() builds, so advancing it moves the back-offs and time-outs
  // of their lanes.
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  test::SessionEvents events;
  // Last, so it stops before the clock and the event channel its lanes use.
  async::Runtime rt{{.worker_threads = 2}};

  // Builds a queue without starting it, which is enough for tests that look at settings or
  // storage.
  std::shared_ptr<SessionLaneQueue> make(SessionQueueConfig config, std::string session = "abc") {
    return rt.block_on(SessionLaneQueue::create(std::move(session), std::move(config), events.tx, clock));
  }
  std::shared_ptr<SessionLaneQueue> started(SessionQueueConfig config = {}, std::string session = "abc") {
    auto q = make(std::move(config), std::move(session));
    rt.block_on(q->start());
    return q;
  }
  // Blocks until the submission is done, not until the command has run; the receiver gives the
  // result later. The default script suits tests that don't look at the value.
  async::oneshot::Receiver<CommandReply> submit(SessionLaneQueue& q, std::string tool,
                                                ScriptedCommand::Script script = {}) {
    return rt.block_on(q.submit_by_tool(std::move(tool), test::command(std::move(script))));
  }
  CommandReply outcome(async::oneshot::Receiver<CommandReply>& rx) {
    auto r = rt.block_on(rx.recv());
    // An empty receive would mean the forwarding task vanished without answering. It throws, so it
    // can't be mistaken for the "Channel closed" failure, which arrives as an ordinary reply.
    if (!r) throw std::runtime_error("outcome channel closed");
    return std::move(*r);
  }
  events::AgentEvent next_event() {
    auto r = rt.block_on(events.rx.recv());
    // Throws std::bad_variant_access if the receive yields something other than an event, which
    // fails the test at that point.
    return std::get<events::AgentEvent>(std::move(r));
  }
  static std::string failure(const CommandReply& r) {
    const auto* f = std::get_if<CommandFailure>(&r);
    // A success becomes a fixed text, so comparing it with an expected message fails readably.
    return f ? f->message : "<value>";
  }
};

// Checks the manager built from empty settings, then that some settings leave the lane
// configuration alone, then a queue with the optional parts switched on. The manager's lane names
// differ from the enumerators for two lanes: "skill" is Execute and "prompt" is Generate.
TEST_F(SessionLaneQueueTest, BuildsFourLanesFromTheSettings) {
  auto plain = make(SessionQueueConfig{});
  const auto& queue = plain->manager()->queue();
  auto status = queue->status();
  ASSERT_EQ(status.size(), 4u);
  EXPECT_EQ(status.at("control").max_concurrency, 2u);
  EXPECT_EQ(status.at("query").max_concurrency, 4u);
  EXPECT_EQ(status.at("skill").max_concurrency, 2u);
  EXPECT_EQ(status.at("prompt").max_concurrency, 1u);
  EXPECT_EQ(status.at("prompt").min_concurrency, 1u);
  EXPECT_EQ(queue->dlq(), nullptr);
  EXPECT_EQ(queue->storage(), nullptr);
  EXPECT_FALSE(plain->metrics().has_value());
  EXPECT_EQ(plain->manager()->alerts(), nullptr);

  const SessionQueueConfig none;
  // Indexed by the enumerator's numeric value, so the order here has to follow that of
  // SessionLane.
  const std::uint8_t priorities[] = {1, 2, 4, 5};
  for (SessionLane lane : kSessionLanes) {
    SCOPED_TRACE(lane_name(lane));
    lane::LaneConfig c = session_lane_config(lane, none);
    EXPECT_EQ(session_lane_priority(lane), priorities[static_cast<int>(lane)]);
    EXPECT_EQ(c.retry_policy, (lane::LaneRetryPolicy{100ms, 30s, 2.0, 3}));
    EXPECT_FALSE(c.default_timeout.has_value());
    EXPECT_FALSE(c.pressure_threshold.has_value());
    EXPECT_EQ(c.rate_limit.has_value(), lane == SessionLane::Generate);
    EXPECT_EQ(c.priority_boost.has_value(), lane == SessionLane::Generate);
    // Dereferencing is sound because the constructor stores a handler for every lane, configured
    // or not.
    EXPECT_EQ(*rt.block_on(plain->get_lane_handler(lane)),
              (LaneHandlerConfig{TaskHandlerMode::Internal, 60000}));
  }
  lane::LaneConfig prompt = session_lane_config(SessionLane::Generate, none);
  EXPECT_EQ(prompt.rate_limit, (lane::LaneRateLimit{60, 60s}));
  EXPECT_EQ(prompt.priority_boost, lane::PriorityBoostConfig::standard(300s));

  // Settings that are only carried leave the lanes as they are.
  SessionQueueConfig carried;
  carried.retry_policy = RetryPolicyConfig{"fixed", 9, 1, 2};
  carried.rate_limit = RateLimitConfig{"perSecond", 1};
  carried.priority_boost = PriorityBoostConfig{"x", 5};
  carried.pressure_threshold = 1;
  // A time-out for one lane is among the settings that are merely carried: the Query lane's
  // configuration still equals the one built from empty settings, which has no default time-out.
  carried.lane_timeouts[SessionLane::Query] = 1;
  for (SessionLane lane : kSessionLanes)
    EXPECT_EQ(session_lane_config(lane, carried), session_lane_config(lane, none));

  SessionQueueConfig on;
  on.enable_dlq = true;
  on.enable_metrics = true;
  on.enable_alerts = true;
  on.default_timeout_ms = 1500;
  on.lane_handlers[SessionLane::Query] = {TaskHandlerMode::External, 5000};
  auto full = make(on);
  // No size is set at this point, so the default of 1000 applies; the last check sets 5 and gets
  // 5.
  EXPECT_EQ(full->manager()->queue()->dlq()->max_size(), 1000u);
  EXPECT_TRUE(full->metrics().has_value());
  EXPECT_TRUE(full->manager()->metrics().has_value());
  auto depth = full->manager()->alerts()->queue_depth();
  EXPECT_EQ(depth.warning_threshold, 50u);
  EXPECT_EQ(depth.critical_threshold, 100u);
  // A single default_timeout_ms of 1500 reaches all four lanes, unlike the per-lane time-outs
  // above.
  for (SessionLane lane : kSessionLanes) EXPECT_EQ(session_lane_config(lane, on).default_timeout, 1500ms);
  EXPECT_EQ(*rt.block_on(full->get_lane_handler(SessionLane::Query)),
            (LaneHandlerConfig{TaskHandlerMode::External, 5000}));
  // Configuring Query must not touch its neighbours, so Execute still shows the default handler.
  EXPECT_EQ(*rt.block_on(full->get_lane_handler(SessionLane::Execute)),
            (LaneHandlerConfig{TaskHandlerMode::Internal, 60000}));
  // make() takes its settings by value, so changing `on` affects the next queue and not the one in
  // `full`.
  on.dlq_max_size = 5;
  EXPECT_EQ(make(on)->manager()->queue()->dlq()->max_size(), 5u);
}

// Goes through three kinds of storage path: a directory with earlier files, a nested path that
// doesn't exist yet, and a path taken by a plain file.
TEST_F(SessionLaneQueueTest, StorageDirectoryIsCreatedAndReloaded) {
  testing::TempDir dir;
  // The "%s" is replaced by with_type() below and is not a printf format. Both records keep the id
  // "c1", which is what makes them duplicates.
  const std::string record = R"({"id":"c1","command_type":"%s","lane_id":"skill","payload":{},"retry_count":0,
                                "created_at":"2026-01-02T03:04:05Z"})";
  auto with_type = [&](const char* type) {
    std::string r = record;
    r.replace(r.find("%s"), 2, type);
    return r;
  };
  dir.write("kept/commands.json", "[" + with_type("first") + "," + with_type("second") + "]");
  // Text that is not valid JSON must not stop the queue from being built; the dead letters then
  // load as an empty list.
  dir.write("kept/dead_letters.json", "{not json");
  SessionQueueConfig config;
  config.storage_path = dir / "kept";
  auto q = make(config);
  auto commands = rt.block_on(q->manager()->queue()->storage()->load_commands());
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].command_type, "second");  // the later record under one id wins
  EXPECT_TRUE(rt.block_on(q->manager()->queue()->storage()->load_dead_letters()).empty());

  // Neither "new" nor its children exist, so the parents have to be created too.
  config.storage_path = dir / "new/a/b";
  make(config);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "new/a/b"));

  // A regular file stands where the directory should be, so creation fails and the exception comes
  // out through block_on().
  config.storage_path = dir.write("file", "x");
  try {
    make(config);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    // Compares the start of the message alone, since the text after the prefix is not fixed by
    // this test.
    EXPECT_TRUE(std::string(e.what()).starts_with("Failed to create storage directory: ")) << e.what();
  }
}

// Mended: a record that could not be saved was dropped without a word.
TEST_F(SessionLaneQueueTest, UnsavedSubmissionIsLoggedAndStillRuns) {
  testing::TempDir dir;
  SessionQueueConfig config;
  config.storage_path = dir / "q";
  auto q = make(config);
  // Started while the directory is still intact, so the failure met below belongs to the
  // submission.
  rt.block_on(q->start());
  std::filesystem::remove_all(dir / "q");
  dir.write("q", "not a directory");  // every rewrite now fails
  // Installed after the directory has been replaced and just before the submission, so the single
  // expected event is the one for the unsaved command.
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  auto rx = submit(*q, "bash", {.value = "ran"});
  // The command gives its value although its record could not be written: a failed save costs the
  // stored copy, not the run.
  EXPECT_EQ(std::get<json::Value>(outcome(rx)), "ran");
  auto logged = sink->events();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].message, "Failed to save a submitted command");
  EXPECT_EQ(log::field_text(*logged[0].field("lane_id")), "skill");
  EXPECT_TRUE(log::field_text(*logged[0].field("error")).starts_with("Failed to write commands file: "))
      << log::field_text(*logged[0].field("error"));
}

TEST_F(SessionLaneQueueTest, TaskIdsCountAcrossLanesAndToolsPickTheirLane) {
  SessionQueueConfig config;
  config.lane_handlers[SessionLane::Query] = {TaskHandlerMode::Hybrid, 100};
  config.lane_handlers[SessionLane::Execute] = {TaskHandlerMode::Hybrid, 200};
  auto q = started(config);
  // Subscribed before the first submission, because a broadcast receiver gets what is sent after
  // it subscribes.
  auto lane_events = q->manager()->queue()->emitter().subscribe();
  std::vector<std::string> lane_ids;
  for (const char* tool : {"grep", "bash", "read"}) {
    auto rx = submit(*q, tool, {.type = tool, .value = {{"tool", tool}}});
    // Waiting for each outcome before the next submission keeps the commands from overlapping, so
    // the order of both event lists is fixed.
    EXPECT_EQ(std::get<json::Value>(outcome(rx)), (json::Value{{"tool", tool}}));
    for (;;) {
      auto e = std::get<lane::LaneEvent>(rt.block_on(lane_events.recv()));
      // The lanes publish other events as well; they are skipped until the submission of this tool
      // turns up.
      if (e.key != "queue.command.submitted") continue;
      lane_ids.push_back(e.map()->at("lane_id").get<std::string>());
      break;
    }
  }
  EXPECT_EQ(lane_ids, (std::vector<std::string>{"query", "skill", "query"}));

  std::vector<std::string> seen;
  // Collects both kinds of event in one list, so that their interleaving is checked along with
  // their contents.
  for (auto& e : events.drain()) {
    if (const auto* p = e.get_if<events::ExternalTaskPending>()) {
      seen.push_back(
          fmt::format("pending {} {} {} {}", p->task_id, lane_name(p->lane), p->command_type, p->timeout_ms));
    } else if (const auto* c = e.get_if<events::ExternalTaskCompleted>()) {
      seen.push_back(fmt::format("completed {} {} {}", c->task_id, c->session_id, c->success));
    }
  }
  // The counter is shared by the lanes: grep on Query takes 1, bash on Execute takes 2, and read,
  // back on Query, takes 3. The time-outs of 100 and 200 show which lane's handler each command
  // was given.
  EXPECT_EQ(seen, (std::vector<std::string>{"pending abc-1 Query grep 100", "completed abc-1 abc true",
                                            "pending abc-2 Execute bash 200", "completed abc-2 abc true",
                                            "pending abc-3 Query read 100", "completed abc-3 abc true"}));
  // A Hybrid task is never listed, so the host cannot complete it.
  EXPECT_TRUE(q->pending_external_tasks().empty());
  EXPECT_FALSE(q->complete_external_task("abc-1", {true, 1, std::nullopt}));
}

// Follows one External command from its announcement to the host's answer, and checks that wrong
// and repeated answers change nothing.
TEST_F(SessionLaneQueueTest, HostCompletesAnExternalTaskExactlyOnce) {
  auto q = started();
  // Set on a queue that is already running; it applies to the bash command because that is
  // submitted afterwards.
  rt.block_on(q->set_lane_handler(SessionLane::Execute, {TaskHandlerMode::External, 5000}));
  auto bash = submit(*q, "bash", {.payload = {{"command", "ls"}}});
  // The announcement is awaited before the list is read, since submit() can return before the lane
  // has run the command and registered its task.
  auto announced = next_event();
  const auto* pending = announced.get_if<events::ExternalTaskPending>();
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(*pending, (events::ExternalTaskPending{
                          "abc-1", "abc", SessionLane::Execute, "bash", {{"command", "ls"}}, 5000}));
  auto listed = q->pending_external_tasks();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(external_tasks_to_value(listed).dump(),
            R"([{"command_type":"bash","lane":"Execute","payload":{"command":"ls"},"session_id":"abc",)"
            R"("task_id":"abc-1","timeout_ms":5000}])");

  // A read still runs inside the session meanwhile.
  auto read = submit(*q, "read", {.value = "text"});
  EXPECT_EQ(std::get<json::Value>(outcome(read)), "text");

  // An unknown id, then the right one, then the same one again. The first must leave the waiting
  // task in place, and the last fails because the answered entry is gone from the table.
  EXPECT_FALSE(q->complete_external_task("abc-9", {true, 1, std::nullopt}));
  EXPECT_TRUE(q->complete_external_task("abc-1", {true, {{"out", "host"}}, std::nullopt}));
  EXPECT_FALSE(q->complete_external_task("abc-1", {true, 2, std::nullopt}));
  // The command's reply is the value from the accepted answer, not the 1 or 2 of the refused ones.
  EXPECT_EQ(std::get<json::Value>(outcome(bash)), (json::Value{{"out", "host"}}));
  auto events_after = events.drain();
  ASSERT_EQ(events_after.size(), 1u);  // one completion, nothing for the refused ones
  EXPECT_EQ(*events_after[0].get_if<events::ExternalTaskCompleted>(),
            (events::ExternalTaskCompleted{"abc-1", "abc", true}));
  EXPECT_TRUE(q->pending_external_tasks().empty());
}

// Shuts down while a task is waiting on the host, then follows the command through its retries to
// a final failure and tries one more submission.
TEST_F(SessionLaneQueueTest, ShutdownFailsWaitingTasksAndRefusesNewOnes) {
  SessionQueueConfig config;
  config.lane_handlers[SessionLane::Execute] = {TaskHandlerMode::External, 60000};
  auto q = started(config, "s1");
  auto bash = submit(*q, "bash");
  // Makes sure the task is registered, so that shutdown() has an entry to fail.
  ASSERT_NE(next_event().get_if<events::ExternalTaskPending>(), nullptr);

  q->shutdown();
  // The table is empty as soon as shutdown() returns; no waiting is needed before this check.
  EXPECT_TRUE(q->pending_external_tasks().empty());
  EXPECT_EQ(*next_event().get_if<events::ExternalTaskCompleted>(),
            (events::ExternalTaskCompleted{"s1-1", "s1", false}));
  // The lane retries the failed attempt after its back-offs; each retry is
  // refused before it registers, so no new pending event is sent. Sleeps of
  // abandoned waits also sit on the clock, so a sleeper is no sign that the
  // back-off began: time moves on until the final answer is in.
  auto final_reply = std::async(std::launch::async, [&] { return outcome(bash); });
  // The answer can land between the two checks, leaving no sleeper at all, so
  // a missing sleeper only sends the loop back to look for the answer.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  // Steps the manual clock one second at a time, with two limits against hanging: 600 steps, which
  // is ten minutes of lane time, and 60 seconds of real time.
  for (int advanced = 0; final_reply.wait_for(50ms) != std::future_status::ready;) {
    ASSERT_LT(advanced, 600) << "the command never got its final answer";
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the command never got its final answer";
    if (clock->wait_for_sleepers(1, 200ms)) {
      clock->advance(1s);
      ++advanced;
    }
  }
  // This failure went through the lane, which put its own prefix before the message from
  // shutdown(). The refusal below comes from the manager at submission and has no such prefix.
  EXPECT_EQ(failure(final_reply.get()), "Command execution error: Session queue is shutting down");
  auto late = submit(*q, "bash");
  EXPECT_EQ(failure(outcome(late)), "Queue is shutting down, not accepting new commands");
  // Neither the retries nor the late submission may publish anything after the one failed
  // completion.
  EXPECT_TRUE(events.drain().empty());
  EXPECT_FALSE(q->complete_external_task("s1-1", {true, 1, std::nullopt}));
  rt.block_on(q->drain());
}

// The road a tool call takes, where the caller awaits the lane itself: the
// same replies as submit(), a refusal included, whether the submission is
// awaited or done at once; it is done at once unless its lane stores the
// command first.
TEST_F(SessionLaneQueueTest, CallSubmissionRepliesAsSubmitDoes) {
  testing::TempDir dir;
  SessionQueueConfig stored_config;
  stored_config.storage_path = dir / "q";
  auto plain = started();
  auto stored = started(stored_config);
  // Reads whichever channel the call gave back: the reply channel holds a refusal, and the lane's
  // own channel needs reply_of(). Running out of time throws, so it is not taken for a dropped
  // command.
  auto reply_of_call = [&](SessionLaneQueue::CallReceiver rx) -> CommandReply {
    if (auto* replies = std::get_if<async::oneshot::Receiver<CommandReply>>(&rx)) return outcome(*replies);
    auto got = rt.block_on(std::get<SessionLaneQueue::LaneReceiver>(rx).recv_for(10s));
    if (!got) throw std::runtime_error("no outcome within 10 s");
    return SessionLaneQueue::reply_of(std::move(*got));
  };
  auto via_call = [&](SessionLaneQueue& q, ScriptedCommand::Script script) {
    return reply_of_call(rt.block_on(q.submit_call_by_tool("read", test::command(std::move(script)))));
  };
  auto via_start = [&](SessionLaneQueue& q, ScriptedCommand::Script script, bool expect_at_once) {
    // Started from a task, as a tool call starts it.
    auto start =
        [](SessionLaneQueue& queue,
           std::unique_ptr<SessionCommand> command) -> async::Awaitable<SessionLaneQueue::StartedCall> {
      // The queue and the command are parameters instead of captures, so the coroutine frame holds
      // them itself and does not rely on the lambda object.
      co_return queue.start_call_by_tool("read", std::move(command));
    };
    auto started_call = rt.block_on(start(q, test::command(std::move(script))));
    // Index 0 is a finished submission, index 1 an awaitable that still has to be run.
    EXPECT_EQ(started_call.index() == 0, expect_at_once);
    if (auto* at_once = std::get_if<SessionLaneQueue::CallReceiver>(&started_call))
      return reply_of_call(std::move(*at_once));
    // Here the submission is awaited first, and the receiver it yields is then read like one that
    // came at once.
    return reply_of_call(rt.block_on(std::get<1>(std::move(started_call))));
  };
  struct Case {
    const char* name;
    ScriptedCommand::Script script;
    bool shut_down;
  };
  // The refused case has to stay last because shutdown() is not undone. The failing command is
  // marked as not repeatable, and the clock is not advanced in this test, so a retry's back-off
  // would not end.
  const Case cases[] = {
      {"value", {.value = json::Value{{"output", "x"}}}, false},
      {"final failure", {.failure = "boom", .repeatable = false}, false},
      {"refused", {}, true},
  };
  for (auto* q : {plain.get(), stored.get()}) {
    const bool is_stored = q == stored.get();
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}{}", c.name, is_stored ? ", stored" : ""));
      if (c.shut_down) q->shutdown();
      auto rx = submit(*q, "read", c.script);
      // The reply from submit() is the yardstick for the two call paths, so the test checks
      // agreement instead of a fixed text.
      const auto expected = outcome(rx);
      EXPECT_EQ(via_call(*q, c.script), expected);
      // The storing queue is expected to give an awaitable in every case, even after shutdown,
      // where the refusal shows up once that awaitable is run.
      EXPECT_EQ(via_start(*q, c.script, !is_stored), expected);
    }
    rt.block_on(q->drain());
  }
  // A dropped command is checked directly on reply_of(), without making a lane drop one.
  EXPECT_EQ(failure(SessionLaneQueue::reply_of(std::nullopt)), "Channel closed");
}

}  // namespace
}  // namespace nyx::queue
