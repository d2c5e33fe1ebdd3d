// Runs of a session as a host drives them, over the real chat-completions
// client against the local server, on a real temporary workspace.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/agent_api/agent_sessions.hpp"
#include "core/agent_api/conversation_runtime.hpp"
#include "core/agent_api/run_admission.hpp"
#include "core/agent_api/run_control.hpp"
#include "core/agent_api/runtime_events.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/session_facade.hpp"
#include "core/agent_api/session_test_fixture.hpp"
#include "core/agent_api/test_code_config.hpp"
#include "core/error/code_error.hpp"
#include "core/hooks/hook_executor.hpp"
#include "core/llm/openai/client.hpp"
#include "core/records/loop_checkpoint.hpp"
#include "core/runs/in_memory_run_store.hpp"
#include "core/store/file_session_store.hpp"
#include "core/store/memory_session_store.hpp"
#include "core/tools/tool_output_artifact.hpp"
#include "testing/allow_all_permissions.hpp"
#include "testing/eventually.hpp"
#include "testing/gate.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/llm/openai_stream_turns.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent_api {
namespace {

using error::CodeError;
using nyx::testing::OpenAiFixture;

// Hands the text over as a single piece, so the model's reply is streamed whole. A test that needs
// several pieces calls stream_text_turn itself.
std::string text_turn(std::string_view text) {
  return nyx::testing::openai::stream_text_turn({std::string(text)});
}

// The host's hook executor, keeping what it is told of cancellations.
class CancelLog final : public hooks::HookExecutor {
 public:
  std::string debug_name() const override { return "CancelLog"; }
  // Answers every event with a default result and keeps no trace of it, so `told` holds
  // cancellations and nothing else.
  boost::asio::awaitable<hooks::HookResult> fire(std::shared_ptr<const hooks::HookEvent>) override {
    co_return hooks::HookResult{};
  }
  // Joins the run id and the reason with a bar, so one string comparison checks both, as in "<run
  // id>|cancelled by host". The unnamed middle argument is dropped.
  boost::asio::awaitable<void> record_run_cancelled(std::string run_id, std::string,
                                                    std::string reason) override {
    // The entry is written inside a coroutine while the test body reads `told` from its own
    // thread, so both sides take this mutex. Nothing is awaited while it is held.
    std::lock_guard lock(mu);
    told.push_back(run_id + "|" + reason);
    co_return;
  }
  std::mutex mu;
  std::vector<std::string> told;
};

// Ties the session under test to a store and a hook log that the test can inspect afterwards.
// gtest builds a new fixture object for each test, so neither carries records from one test into
// the next.
class SessionRunTest : public OpenAiSessionTest {
 protected:
  // Overwrites these four options whatever the caller put in them; other fields, such as
  // auto_save, pass through. A test that needs no store or a different one has to call
  // create_session_async itself, as the resume tests below do.
  std::shared_ptr<AgentSession> open(SessionOptions o = {}) {
    o.llm_client = client;
    o.session_store = store;
    o.permission_checker = std::make_shared<nyx::testing::AllowAllPermissions>();
    o.hook_executor = hooks;
    return rt.block_on(create_session_async(agent, workspace.path().string(), std::move(o)));
  }
  // Blocks the calling thread until the run is over, and a failing run comes out as a thrown
  // CodeError. Without a history the run works on the session's own and adds to it; with one, the
  // session's history stays as it was.
  agent::AgentResult send(const std::shared_ptr<AgentSession>& s, std::string prompt,
                          std::optional<std::vector<llm::Message>> history = std::nullopt) {
    return rt.block_on(send_with_attachments(s, std::move(prompt), {}, std::move(history)));
  }
  std::vector<runs::RunSnapshot> runs_of(const AgentSession& s) { return rt.block_on(s.run_store->list()); }

  std::shared_ptr<store::MemorySessionStore> store = std::make_shared<store::MemorySessionStore>();
  std::shared_ptr<CancelLog> hooks = std::make_shared<CancelLog>();
};

TEST_F(SessionRunTest, ASendRecordsItsRunWritesTheHistoryAndAutoSaves) {
  workspace.write("notes.txt", "remember the milk\n");
  // Two scripted answers for one prompt: the first asks for the read tool, and the second is given
  // once the tool's output has gone back to the model.
  server.answer({OpenAiFixture::stream(nyx::testing::openai::stream_tool_turn(
                     {{"call_1", "read", json::Value{{"file_path", "notes.txt"}}}})),
                 OpenAiFixture::stream(text_turn("You must buy milk."))});
  SessionOptions o;
  o.auto_save = true;
  auto s = open(std::move(o));
  auto result = send(s, "what do my notes say?");
  EXPECT_EQ(result.text, "You must buy milk.");
  EXPECT_EQ(s->history->copy().size(), result.messages.size());
  // Request bodies count from 0, so body 1 is the second request. Finding the file's text there
  // proves that the tool really read the workspace and that its result reached the model.
  EXPECT_NE(server.request_body(1).dump().find("remember the milk"), std::string::npos);

  auto runs = runs_of(*s);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, runs::RunStatus::Completed);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(runs[0].id.rfind("run-", 0), 0u);
  auto events = rt.block_on(s->run_store->events(runs[0].id));
  ASSERT_FALSE(events.empty());
  // Sequence numbers start at 0 and have no gaps, so an event's position in the list equals its
  // number.
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].sequence, i);
  EXPECT_EQ(events.back().event.tag(), "agent_end");
  EXPECT_EQ(runs[0].event_count, events.size());

  // By the time send returns, the run must have cleared its traces in the session: no current run
  // and no active tools.
  EXPECT_FALSE(rt.block_on(RunControlState::from_session(*s).current_run()));
  EXPECT_TRUE(rt.block_on(s->active_tools->snapshot()).empty());
  EXPECT_EQ(s->persistence_state->copy().total_usage.total_tokens, 24u);  // two turns of 12
  // No save is called in this test; the snapshot exists because auto_save wrote it before send
  // returned.
  auto saved = rt.block_on(store->load_snapshot(s->session_id));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->session.messages.size(), result.messages.size());
  EXPECT_EQ(saved->run_records.size(), 1u);
  // A completed run leaves no loop checkpoint behind, so there is nothing to resume under its id.
  EXPECT_FALSE(rt.block_on(store->load_loop_checkpoint(runs[0].id)));
  EXPECT_FALSE(s->run_admission->is_busy());
}

TEST_F(SessionRunTest, AdmissionRefusesBusyAndClosedSessions) {
  auto s = open();
  {
    // The lease stands in for a running operation without needing a model call. It is given back
    // at the closing brace of this block, and the close below relies on the session being idle
    // again.
    auto lease = admit(*s);
    try {
      send(s, "hi");
      FAIL() << "admitted twice";
    } catch (const CodeError& e) {
      EXPECT_EQ(e.message(), "Session '" + s->session_id + "' already has an active operation");
    }
    // Saving goes through the same admission as sending, so a held lease refuses it too.
    EXPECT_THROW(rt.block_on(save(s)), CodeError);
  }
  // The refused send was turned away before a run was created, so the run store has no failed
  // entry for it.
  EXPECT_TRUE(runs_of(*s).empty());
  rt.block_on(s->close_handle->close());
  try {
    send(s, "hi");
    FAIL() << "admitted a closed session";
  } catch (const CodeError& e) {
    EXPECT_EQ(e.message(), "Session '" + s->session_id + "' is closed");
  }
  rt.block_on(save(s));  // an idle closed session still saves
  EXPECT_TRUE(rt.block_on(store->load_snapshot(s->session_id)));
}

// The server refuses the model request with status 400. send must throw with the server's own
// message inside the error, while the run stays in the store as failed.
TEST_F(SessionRunTest, AFailedRunIsMarkedAndLeavesTheHistory) {
  server.answer({OpenAiFixture::error(400, R"({"error":{"message":"bad request body"}})")});
  auto s = open();
  try {
    send(s, "hi");
    FAIL() << "the run succeeded";
  } catch (const CodeError& e) {
    EXPECT_EQ(e.kind(), CodeError::Kind::Internal);
    EXPECT_NE(e.message().find("bad request body"), std::string::npos) << e.message();
  }
  auto runs = runs_of(*s);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, runs::RunStatus::Failed);
  ASSERT_TRUE(runs[0].error);
  // Not even the user's prompt is kept, so the next send starts from the same history as if this
  // one had not happened.
  EXPECT_TRUE(s->history->copy().empty());
  // Admission has to be released on the error path as well, otherwise one bad request would leave
  // the session busy for good.
  EXPECT_FALSE(s->run_admission->is_busy());
}

TEST_F(SessionRunTest, ACallersHistoryIsRunButNotKept) {
  server.answer({OpenAiFixture::stream(text_turn("Fine."))});
  SessionOptions o;
  o.auto_save = true;
  auto s = open(std::move(o));
  auto answer = llm::Message::user("noted");
  // The message is built as a user message and then given the assistant role, which makes the
  // history a proper question and answer pair.
  answer.role = "assistant";
  std::vector<llm::Message> history = {llm::Message::user("earlier"), answer};
  auto result = send(s, "and now?", history);
  // Two messages from the caller's history, the new prompt and the answer make 4.
  EXPECT_EQ(result.messages.size(), 4u);
  EXPECT_TRUE(s->history->copy().empty());
  // auto_save is on, yet no snapshot is written: a run on a caller's history changes nothing in
  // the session that would need saving.
  EXPECT_FALSE(rt.block_on(store->load_snapshot(s->session_id)));
}

TEST_F(SessionRunTest, CancelReachesOnlyTheRunInFlight) {
  auto sink = std::make_shared<log::CaptureSink>();
  log::ScopedSink scoped(sink);
  auto s = open();
  // With no run in flight, cancel reports false and logs an idle note. This is the first of the
  // two notes counted at the end of the test.
  EXPECT_FALSE(rt.block_on(cancel(s)));

  auto gate = nyx::testing::Gate::make();
  auto held = OpenAiFixture::stream(text_turn("late"));
  // The gate holds the server's reply back, so the run stays in its model call for as long as the
  // test needs it there.
  held.hold = gate;
  server.answer({std::move(held)});
  auto sending = rt.spawn(send_with_attachments(s, "slow", {}, std::nullopt));
  // Cancelling is worth testing only once the run is under way, and the arrival of its request
  // proves that. An earlier cancel could find nothing to cancel.
  ASSERT_TRUE(nyx::testing::eventually([&] { return server.request_count() == 1; }));
  EXPECT_TRUE(rt.block_on(cancel(s)));
  // Released only after the cancel, so the answer cannot complete the run first.
  gate->release();
  try {
    rt.block_on(sending.join());
  } catch (const CodeError&) {
    // an interrupted stream may end the run either way; its status decides
  }
  auto runs = runs_of(*s);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, runs::RunStatus::Cancelled);
  {
    // Exactly one entry is expected: the idle cancel before the run told the hook nothing.
    std::lock_guard lock(hooks->mu);
    EXPECT_EQ(hooks->told, (std::vector<std::string>{runs[0].id + "|cancelled by host"}));
  }
  EXPECT_FALSE(rt.block_on(cancel(s)));  // its token left with its completion
  std::size_t idle_notes = 0;
  for (const auto& e : sink->events()) idle_notes += e.message == "No ongoing operation to cancel";
  // One note from the cancel before the run and one from the cancel after it make 2; the cancel
  // that hit the run logs none.
  EXPECT_EQ(idle_notes, 2u);
}

// Twice while one run holds its token (placed here as a run context places
// it, so no loop can end the run between the two): marked and told twice.
TEST_F(SessionRunTest, CancellingTwiceMarksAndTellsTwice) {
  auto s = open();
  auto control = RunControlState::from_session(*s);
  auto run = rt.block_on(control.start_run("p"));
  // A child token can be cancelled without touching its parent. Storing the session's own token
  // here would let one cancel reach beyond this run.
  auto token = s->cancel_token.child_token();
  // Registers the token under the run's id, which is how cancel finds it. No loop is running that
  // would take it away, so the second cancel still finds it.
  rt.block_on(RunCleanupState::from_session(*s, run.run_id).set_cancel_token(token));
  EXPECT_TRUE(rt.block_on(cancel(s)));
  EXPECT_TRUE(rt.block_on(cancel(s)));
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_FALSE(s->cancel_token.is_cancelled());  // the session's own token is not touched
  EXPECT_EQ(rt.block_on(s->run_store->snapshot(run.run_id))->status, runs::RunStatus::Cancelled);
  std::lock_guard lock(hooks->mu);
  EXPECT_EQ(hooks->told,
            (std::vector<std::string>{run.run_id + "|cancelled by host", run.run_id + "|cancelled by host"}));
}

// Collects events until recv gives an empty value, which marks the end of the channel. It blocks
// while a sender is still alive, so a test that holds a gate must release it before calling this.
std::vector<events::AgentEvent> read_all(async::Runtime& rt, async::mpsc::Receiver<events::AgentEvent>& rx) {
  // The coroutine uses the lambda's captured reference to `rx`. The lambda is a temporary that
  // lives until the end of this full expression, and block_on has finished the coroutine by then.
  return rt.block_on([&]() -> async::Awaitable<std::vector<events::AgentEvent>> {
    std::vector<events::AgentEvent> out;
    while (auto e = co_await rx.recv()) out.push_back(std::move(*e));
    co_return out;
  }());
}

TEST_F(SessionRunTest, AStreamedRunHandsOnEveryRecordedEventThenSaves) {
  server.answer({OpenAiFixture::stream(text_turn("Streamed answer."))});
  SessionOptions o;
  o.auto_save = true;
  auto s = open(std::move(o));
  auto streamed = rt.block_on(stream_with_attachments(s, "hi", {}, std::nullopt));
  // The call above returns as soon as the stream is set up. The run then holds the admission
  // itself, until its wrapper task is done.
  EXPECT_TRUE(s->run_admission->is_busy());
  auto seen = read_all(rt, streamed.events);
  // The end of the events is not yet the end of the run. Joining makes sure that the history, the
  // save and the release of the admission checked below have happened.
  rt.block_on(streamed.run.join());
  EXPECT_FALSE(s->run_admission->is_busy());

  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().tag(), "agent_end");
  auto runs = runs_of(*s);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, runs::RunStatus::Completed);
  auto recorded = rt.block_on(s->run_store->events(runs[0].id));
  ASSERT_EQ(recorded.size(), seen.size());  // the host saw exactly what was recorded
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(recorded[i].event, seen[i]);
  // The prompt and its answer: 2 messages, and the saved snapshot below must hold the same number.
  EXPECT_EQ(s->history->copy().size(), 2u);
  auto saved = rt.block_on(store->load_snapshot(s->session_id));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->session.messages.size(), 2u);
  EXPECT_FALSE(rt.block_on(RunControlState::from_session(*s).current_run()));
}

TEST_F(SessionRunTest, AHostThatStopsReadingStillLetsTheRunComplete) {
  auto sink = std::make_shared<log::CaptureSink>();
  log::ScopedSink scoped(sink);
  // Four pieces give the forwarder several events to hand on, so events are still coming after the
  // receiver is gone.
  server.answer({OpenAiFixture::stream(nyx::testing::openai::stream_text_turn({"a", "b", "c", "d"}))});
  auto s = open();
  auto streamed = rt.block_on(stream_with_attachments(s, "hi", {}, std::nullopt));
  { auto dropped = std::move(streamed.events); }
  // The join must return although nobody reads the events; a run that waited for its reader would
  // hang here.
  rt.block_on(streamed.run.join());
  EXPECT_FALSE(s->run_admission->is_busy());
  std::size_t warned = 0;
  for (const auto& e : sink->events())
    warned += e.message == "stream forwarder: receiver dropped, stopping event forward";
  // One warning for the whole stream, not one for each event: the forwarder stops at the first
  // event it cannot hand over.
  EXPECT_EQ(warned, 1u);
  // Events after the drop are never recorded, so the status stays where the
  // last recorded one left it; the run itself is over and tidied.
  EXPECT_EQ(runs_of(*s).size(), 1u);
  EXPECT_FALSE(rt.block_on(RunControlState::from_session(*s).current_run()));
}

TEST_F(SessionRunTest, AnAbortedStreamFreesTheSessionAndItsWorkerWritesNothingAfter) {
  auto gate = nyx::testing::Gate::make();
  auto held = OpenAiFixture::stream(text_turn("orphan's answer"));
  held.hold = gate;
  // Answers are given in the order the requests arrive, so the held one goes to the first run and
  // the free one to the second.
  server.answer({std::move(held), OpenAiFixture::stream(text_turn("second answer"))});
  auto s = open();
  auto first = rt.block_on(stream_with_attachments(s, "first", {}, std::nullopt));
  // Waiting for the request makes sure that the worker is already inside its model call when the
  // wrapper is aborted.
  ASSERT_TRUE(nyx::testing::eventually([&] { return server.request_count() == 1; }));
  // Only the wrapper is aborted: the worker's model call goes on.
  ASSERT_TRUE(s->run_admission->abort_stream_worker());
  // Losing the wrapper must release the admission although the worker is still waiting on the held
  // answer. The time limit turns a missing release into a test failure instead of a hang.
  ASSERT_TRUE(rt.block_on(s->run_admission->wait_until_idle(std::chrono::seconds(30))));

  // This whole run is made while the first one's answer is still held, so the two overlap and the
  // left-behind worker finishes last.
  auto second = send(s, "second");
  EXPECT_EQ(second.text, "second answer");
  gate->release();
  // The events end only once the left-behind worker has completed.
  auto seen = read_all(rt, first.events);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().tag(), "agent_end");  // it did answer, after the second run
  auto runs = runs_of(*s);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].status, runs::RunStatus::Completed);
  auto history = s->history->copy();
  // Only the second run's prompt and answer are there. A write by the left-behind worker would
  // have added "first" or replaced these messages.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].text(), "second");
  EXPECT_EQ(history[1].text(), "second answer");
}

// A prompt that starts with a slash after leading blanks is answered from the commands, in the
// same form as a run: events to read and a task to join. A host needs no separate path for it.
TEST_F(SessionRunTest, TheHostsStreamAnswersCommandsWithoutARun) {
  auto s = open();
  auto answered = rt.block_on(conversation_runtime::stream(s, "  /nope", std::nullopt));
  auto seen = read_all(rt, answered.events);
  rt.block_on(answered.run.join());
  // The command's whole text comes as one delta, followed by the end event, so a reader that waits
  // for agent_end works for commands too.
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_TRUE(seen[0].get_if<events::TextDelta>());
  EXPECT_EQ(seen[0].get_if<events::TextDelta>()->text,
            "Unknown command: /nope\nType /help for available commands.");
  EXPECT_EQ(seen[1].tag(), "agent_end");
  EXPECT_TRUE(runs_of(*s).empty());
  EXPECT_FALSE(s->run_admission->is_busy());

  server.answer({OpenAiFixture::stream(text_turn("A plain answer."))});
  auto plain = rt.block_on(conversation_runtime::stream(s, "hello", std::nullopt));
  auto events = read_all(rt, plain.events);
  rt.block_on(plain.run.join());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().tag(), "agent_end");
  // The plain prompt goes through the same entry point and adds the one run; the command before it
  // added none.
  EXPECT_EQ(runs_of(*s).size(), 1u);
}

// The bash command prints 150000 letters, more than the cap on tool output. The full text must
// stay available in the artifact store, and get_artifact must find it by its URI.
TEST_F(SessionRunTest, ALongToolTextIsKeptWholeAsAnArtifactTheSessionHandsOut) {
  server.answer(
      {OpenAiFixture::stream(nyx::testing::openai::stream_tool_turn(
           {{"call_1", "bash", json::Value{{"command", R"(head -c 150000 /dev/zero | tr '\0' a)"}}}})),
       OpenAiFixture::stream(text_turn("Made it."))});
  auto s = open();
  EXPECT_EQ(send(s, "make a long text").text, "Made it.");
  const auto kept = s->tool_executor->registry()->artifact_store().artifacts();
  ASSERT_EQ(kept.size(), 1u);
  const auto found = get_artifact(*s, kept[0].artifact_uri);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->tool_name, "bash");
  EXPECT_EQ(found->content, kept[0].content);
  // Content longer than the cap shows that the artifact was taken from the full output and not
  // from a shortened one.
  EXPECT_GT(found->content.size(), tools::kToolOutputCapBytes);
  EXPECT_NE(found->content.find(std::string(1000, 'a')), std::string::npos);
  EXPECT_FALSE(get_artifact(*s, kept[0].artifact_id));  // found by URI only
  // A URI with no artifact behind it gives an empty result, not an error.
  EXPECT_FALSE(get_artifact(*s, "nyx://tool-output/bash/0000000000000000"));
}

TEST_F(SessionRunTest, TheCommandRegistryIsHeldLockedWhileItsValueLives) {
  auto s = open();
  // Asked from a thread that holds nothing, without blocking.
  const auto free = [&] {
    bool got = false;
    // The join comes before `got` is read, so the write in the thread is finished and the two
    // accesses cannot race.
    std::thread([&] { got = !s->command_registry_held(); }).join();
    return got;
  };
  {
    // The returned value carries the lock, so its scope decides how long the registry stays held.
    // Keeping it longer than needed blocks others who want the registry.
    auto registry = command_registry(*s);
    EXPECT_FALSE(registry->list_full().empty());
    EXPECT_FALSE(free());
  }
  EXPECT_TRUE(free());
}

TEST_F(SessionRunTest, ResumeRunStartsANewRunFromTheCheckpoint) {
  // Built without open(), which would put a store into the options.
  auto bare = rt.block_on(create_session_async(agent, workspace.path().string(), [&] {
    SessionOptions o;
    o.llm_client = client;
    return o;
  }()));
  try {
    // The run id need not exist: the missing store is reported before a checkpoint is looked up.
    rt.block_on(conversation_runtime::resume_run(bare, "run-x"));
    FAIL() << "resumed without a store";
  } catch (const CodeError& e) {
    EXPECT_EQ(e.message(), "Session error: resume_run requires a session_store on this session");
  }

  auto s = open();
  try {
    rt.block_on(conversation_runtime::resume_run(s, "run-missing"));
    FAIL() << "resumed without a checkpoint";
  } catch (const CodeError& e) {
    EXPECT_EQ(e.message(), "Session error: no loop checkpoint found for run 'run-missing'");
  }
  // A checkpoint names the session it belongs to. Resuming it from another session is refused, so
  // one session cannot take over another's messages.
  persistence::LoopCheckpoint foreign;
  foreign.run_id = "run-old";
  foreign.session_id = "someone-else";
  rt.block_on(store->save_loop_checkpoint("run-old", foreign));
  try {
    rt.block_on(conversation_runtime::resume_run(s, "run-old"));
    FAIL() << "resumed another session's checkpoint";
  } catch (const CodeError& e) {
    EXPECT_EQ(e.message().rfind("Session error: refusing to resume checkpoint 'run-old': ", 0), 0u)
        << e.message();
  }

  // Saved under the same id "run-old", so it takes the place of the foreign checkpoint and the
  // refusal above no longer applies.
  persistence::LoopCheckpoint own;
  own.run_id = "run-old";
  own.session_id = s->session_id;
  own.turn = 3;
  own.messages = {llm::Message::user("interrupted question")};
  own.tool_calls_count = 2;
  rt.block_on(store->save_loop_checkpoint("run-old", own));
  server.answer({OpenAiFixture::stream(text_turn("Resumed answer."))});
  auto result = rt.block_on(conversation_runtime::resume_run(s, "run-old"));
  EXPECT_EQ(result.text, "Resumed answer.");
  // The scripted answer calls no tool, so a count of 2 or more can only come from the checkpoint:
  // the resumed run goes on counting from there.
  EXPECT_GE(result.tool_calls_count, 2u);
  auto runs = runs_of(*s);
  // The refused resumes left no run behind; the single one here is the successful resume.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].prompt, "<resume run=run-old turn=3>");
  EXPECT_NE(runs[0].id, "run-old");
  // Body 0 is the first request the server received, so the refused resumes never reached the
  // model. It carries the checkpoint's message, not just the marker recorded as the run's prompt.
  EXPECT_NE(server.request_body(0).dump().find("interrupted question"), std::string::npos);
}

// Once the run resumed from a checkpoint has completed, the checkpoint is
// gone from the file store, so its work is never done a second time.
TEST_F(SessionRunTest, AResumedCheckpointIsDeletedOnceTheResumedRunCompletes) {
  testing::TempDir dir;
  auto files = rt.block_on(store::FileSessionStore::create(dir.path()));
  SessionOptions o;
  o.llm_client = client;
  o.session_store = files;
  o.permission_checker = std::make_shared<nyx::testing::AllowAllPermissions>();
  auto s = rt.block_on(create_session_async(agent, workspace.path().string(), std::move(o)));
  // Both outcomes go through one session and one store, each with a run id of its own, such as
  // "run-cut-answered", so the second case also shows that the first left the session usable.
  const struct {
    std::string name;
    nyx::testing::Response answer;
    bool succeeds;
  } cases[] = {
      {"answered", OpenAiFixture::stream(text_turn("Resumed answer.")), true},
      {"failed", OpenAiFixture::error(400, R"({"error":{"message":"no such model"}})"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string run_id = "run-cut-" + c.name;
    persistence::LoopCheckpoint cut;
    cut.run_id = run_id;
    cut.session_id = s->session_id;
    cut.turn = 2;
    cut.messages = {llm::Message::user("interrupted question")};
    rt.block_on(files->save_loop_checkpoint(run_id, cut));
    server.answer({c.answer});
    try {
      EXPECT_EQ(rt.block_on(conversation_runtime::resume_run(s, run_id)).text, "Resumed answer.");
      // Reached only if resume_run returned. A failing run jumps to the handler, which checks the
      // opposite, so each case passes through exactly one of the two checks.
      EXPECT_TRUE(c.succeeds);
    } catch (const CodeError& e) {
      EXPECT_FALSE(c.succeeds) << e.message();
    }
    // Taken after the first resume, so that the comparison below shows whether the second attempt
    // sent anything to the model.
    const auto asked = server.request_count();
    // The checkpoint is gone in both cases, even when the resumed run failed.
    EXPECT_FALSE(rt.block_on(files->load_loop_checkpoint(run_id)));
    try {
      rt.block_on(conversation_runtime::resume_run(s, run_id));
      // ADD_FAILURE records the failure and goes on, where FAIL would leave the test and skip the
      // remaining case.
      ADD_FAILURE() << "resumed a second time";
    } catch (const CodeError& e) {
      EXPECT_EQ(e.message(), "Session error: no loop checkpoint found for run '" + run_id + "'");
    }
    EXPECT_EQ(server.request_count(), asked);
    EXPECT_FALSE(s->run_admission->is_busy());
  }
}

TEST_F(SessionRunTest, StreamedOutcomesSetTheRunsStatusAndHistoryByTheTable) {
  // A failing loop: failed with its message, the history untouched.
  server.answer({OpenAiFixture::error(400, R"({"error":{"message":"no such model"}})")});
  SessionOptions o;
  o.auto_save = true;
  auto s = open(std::move(o));
  auto failed = rt.block_on(stream_with_attachments(s, "hi", {}, std::nullopt));
  read_all(rt, failed.events);
  // Unlike send, joining a streamed run does not throw when the loop fails; the failure shows in
  // the run's status.
  rt.block_on(failed.run.join());
  auto runs = runs_of(*s);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, runs::RunStatus::Failed);
  EXPECT_TRUE(s->history->copy().empty());
  // auto_save is on, but a failed run writes no snapshot.
  EXPECT_FALSE(rt.block_on(store->load_snapshot(s->session_id)));
  EXPECT_FALSE(rt.block_on(RunControlState::from_session(*s).current_run()));

  // A run cancelled while its model call waits: cancelled, the session idle after.
  auto gate = nyx::testing::Gate::make();
  auto held = OpenAiFixture::stream(text_turn("too late"));
  held.hold = gate;
  server.answer({std::move(held)});
  // The failed run above has already sent requests, so the wait below counts from here and not
  // from zero.
  const auto before = server.request_count();
  auto cancelled = rt.block_on(stream_with_attachments(s, "slow", {}, std::nullopt));
  ASSERT_TRUE(nyx::testing::eventually([&] { return server.request_count() == before + 1; }));
  EXPECT_TRUE(rt.block_on(cancel(s)));
  gate->release();
  read_all(rt, cancelled.events);
  rt.block_on(cancelled.run.join());
  runs = runs_of(*s);
  ASSERT_EQ(runs.size(), 2u);
  // Runs are listed in the order they started, so index 1 is the cancelled one and the failed run
  // stays at 0.
  EXPECT_EQ(runs[1].status, runs::RunStatus::Cancelled);
  EXPECT_FALSE(s->run_admission->is_busy());
  EXPECT_FALSE(rt.block_on(cancel(s)));
}

}  // namespace
}  // namespace nyx::agent_api

namespace nyx::agent_api {
namespace {

// The blocking counterpart of the host's stream. The one scripted answer must still be unused
// after the command, or the plain prompt would get none.
TEST_F(SessionRunTest, TheTextRoadAnswersCommandsWithoutARunAndRunsEveryOtherPrompt) {
  server.answer({OpenAiFixture::stream(text_turn("hello back"))});
  auto s = open();
  auto help = rt.block_on(conversation_runtime::send(s, "  /help", std::nullopt));
  EXPECT_NE(help.text.find("/help"), std::string::npos);
  // No tokens are counted because no model was asked; the empty request list below confirms it.
  EXPECT_EQ(help.usage.total_tokens, 0u);
  EXPECT_TRUE(runs_of(*s).empty());
  EXPECT_TRUE(s->history->copy().empty());
  EXPECT_FALSE(s->run_admission->is_busy());
  EXPECT_TRUE(server.requests().empty());

  auto answer = rt.block_on(conversation_runtime::send(s, "hello", std::nullopt));
  EXPECT_EQ(answer.text, "hello back");
  EXPECT_EQ(runs_of(*s).size(), 1u);
  EXPECT_EQ(s->history->copy().size(), answer.messages.size());
}

}  // namespace
}  // namespace nyx::agent_api
