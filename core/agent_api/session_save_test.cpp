// Saving live sessions into a file store over the real chat-completions
// client against the local server: whatever the session went through, every
// save succeeds, and a resume of it starts from what it kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "core/agent_api/agent_sessions.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/session_facade.hpp"
#include "core/agent_api/session_resumption.hpp"
#include "core/agent_api/session_test_fixture.hpp"
#include "core/agent_api/workflow_facade.hpp"
#include "core/host_env/host_env.hpp"
#include "core/orchestration/agent_executor.hpp"
#include "core/runs/in_memory_run_store.hpp"
#include "core/store/file_session_store.hpp"
#include "core/subagent_task_tracker/in_memory_subagent_task_tracker.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/llm/openai_stream_turns.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent_api {
namespace {

using nyx::testing::OpenAiFixture;

nyx::testing::Response saved_text_answer(std::string_view text) {
  return OpenAiFixture::stream(nyx::testing::openai::stream_text_turn({std::string(text)}));
}

// A host's id generator that comes round again: its ids in a cycle.
class CyclingIds final : public host_env::IdGenerator {
 public:
  explicit CyclingIds(std::vector<std::string> ids) : ids_(std::move(ids)) {}
  std::string debug_name() const override { return "CyclingIds"; }
  // Walks the list and starts over at its end: {"a", "b"} gives a, b, a. The list must not be
  // empty, since its size is the divisor. The method is const, which is why the counter and the
  // mutex are mutable.
  std::string next_id() const override {
    std::lock_guard lock(mu_);
    return ids_[next_++ % ids_.size()];
  }

 private:
  mutable std::mutex mu_;
  mutable std::size_t next_ = 0;
  std::vector<std::string> ids_;
};

class SessionSaveTest : public OpenAiSessionTest {
 protected:
  std::shared_ptr<AgentSession> create(SessionOptions o) {
    return rt.block_on(create_session_async(agent, workspace.path().string(), std::move(o)));
  }
  std::shared_ptr<AgentSession> resume(std::string id, SessionOptions o) {
    return rt.block_on(resume_session_async(agent, std::move(id), std::move(o)));
  }
  // Scripts one answer for each prompt, so every call adds two messages to the session's history.
  void say(const std::shared_ptr<AgentSession>& s, std::string prompt) {
    server.answer({saved_text_answer("answer")});
    rt.block_on(send_with_attachments(s, std::move(prompt), {}, std::nullopt));
  }
  // One delegated step of the explore agent, started by `s` under `parent`.
  void delegate(const std::shared_ptr<AgentSession>& s, std::string task_id,
                std::optional<std::string> parent) {
    // The task id is used here before it is moved into the step below; the other way round would
    // read a moved-from string.
    server.answer({saved_text_answer("done " + task_id)});
    orchestration::AgentStepSpec step{.task_id = std::move(task_id),
                                      .agent = "explore",
                                      .description = "look",
                                      .prompt = "look around",
                                      .parent_session_id = std::move(parent)};
    const auto outcome = rt.block_on(agent_executor(*s)->execute_step(std::move(step), std::nullopt));
    ASSERT_TRUE(outcome.success) << outcome.output;
  }
  // Sorted, so that a test compares which tasks were stored and does not depend on their order. A
  // snapshot for the id must already exist.
  std::vector<std::string> stored_task_ids(const std::string& id) {
    const auto stored = rt.block_on(files->load_snapshot(id));
    std::vector<std::string> out;
    for (const auto& t : stored->subagent_tasks) out.push_back(t.task_id);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Left in stored order, unlike the task ids, so the expected lists also check that runs are kept
  // in the order they were made.
  std::vector<std::string> stored_run_ids(const std::string& id) {
    const auto stored = rt.block_on(files->load_snapshot(id));
    std::vector<std::string> out;
    for (const auto& r : stored->run_records) out.push_back(r.snapshot.id);
    return out;
  }

  testing::TempDir dir;
  // Must stay below `dir`: members are initialised in the order they are declared, and this one
  // needs the directory's path.
  std::shared_ptr<store::FileSessionStore> files = rt.block_on(store::FileSessionStore::create(dir.path()));
};

TEST_F(SessionSaveTest, ForeignDelegatedTasksAreLeftOutOfASave) {
  auto sink = std::make_shared<log::CaptureSink>();
  log::ScopedSink scoped(sink);
  auto s = create(options(files));
  // Three owners: this session, another one, and none named. The tracker holds all three tasks,
  // and the choice is made when saving.
  delegate(s, "mine", s->session_id);
  delegate(s, "theirs", "another-session");
  delegate(s, "unparented", std::nullopt);
  ASSERT_EQ(rt.block_on(s->task_tracker->list()).size(), 3u);

  rt.block_on(save(s));
  // A task without a parent counts as the session's own; only one that names a different session
  // is dropped.
  EXPECT_EQ(stored_task_ids(s->session_id), (std::vector<std::string>{"mine", "unparented"}));
  std::vector<std::string> left_out;
  for (const auto& e : sink->events()) {
    if (e.message != "Delegated-task record of another session left out of the save") continue;
    EXPECT_EQ(e.level, log::Level::Warn);
    EXPECT_EQ(log::field_text(*e.field("parent_session_id")), "another-session");
    left_out.push_back(log::field_text(*e.field("task_id")));
  }
  // The foreign task does not make the save fail. It is reported once, with its id and the session
  // it belongs to.
  EXPECT_EQ(left_out, std::vector<std::string>{"theirs"});

  // The tracker keeps the task; a later save leaves it out again.
  say(s, "and now");
  rt.block_on(save(s));
  EXPECT_EQ(rt.block_on(files->load_snapshot(s->session_id))->session.messages.size(), 2u);
  rt.block_on(s->close_handle->close());
  auto resumed = resume(s->session_id, options(files));
  // The resumed tracker is filled from the snapshot, so it has the 2 stored tasks and not the 3
  // that the live one held.
  EXPECT_EQ(rt.block_on(resumed->task_tracker->list()).size(), 2u);
}

TEST_F(SessionSaveTest, ARunIdAlreadyKeptIsDrawnAgain) {
  auto with_ids = [&](std::vector<std::string> ids) {
    auto o = options(files);
    // A fixed session id lets the second half of the test resume the same stored session.
    o.session_id = "repeats";
    o.host_env = std::make_shared<const host_env::HostEnv>(host_env::HostEnv{
        std::make_shared<host_env::SystemClock>(), std::make_shared<CyclingIds>(std::move(ids))});
    return o;
  };
  // A generator that never changes: every run still gets an id of its own.
  auto s = create(with_ids({"a"}));
  for (int i = 0; i < 3; ++i) say(s, "prompt " + std::to_string(i));
  rt.block_on(save(s));
  // The first run takes the id as it was drawn. The next two find it in use and get a number
  // added, so no run replaces an earlier one.
  EXPECT_EQ(stored_run_ids("repeats"), (std::vector<std::string>{"run-a", "run-a-8", "run-a-9"}));
  rt.block_on(s->close_handle->close());

  // A counter that restarts with the resumed session meets the restored runs.
  auto resumed = resume("repeats", with_ids({"a", "b"}));
  say(resumed, "prompt 3");
  rt.block_on(save(resumed));
  // The restored runs count as taken ids too. As the generator now offers a second value, drawing
  // again finds the free "run-b", and no number is needed.
  EXPECT_EQ(stored_run_ids("repeats"), (std::vector<std::string>{"run-a", "run-a-8", "run-a-9", "run-b"}));
  // Three prompts before the resume and one after it, with two messages each, make 8.
  EXPECT_EQ(rt.block_on(files->load_snapshot("repeats"))->session.messages.size(), 8u);
}

// Each round adds two finished tasks under a limit of 2. From round 1 on, the resumed session also
// brings back two older ones, and these must give way to the new pair, or the stored list would
// grow with every resume.
TEST_F(SessionSaveTest, TheLimitOfFinishedTasksHoldsAcrossResumes) {
  auto limited = [&] {
    auto o = options(files);
    auto limits = RetentionLimits::defaults();
    limits.max_terminal_subagent_tasks = 2;
    o.retention_limits = limits;
    return o;
  };
  std::string id;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Round 0 makes the session; later rounds resume it from what the round before saved.
    auto s = round == 0 ? create(limited()) : resume(id, limited());
    id = s->session_id;
    const std::string r = "r" + std::to_string(round);
    delegate(s, r + "-a", std::nullopt);
    delegate(s, r + "-b", std::nullopt);
    rt.block_on(save(s));
    // In round 1, for example, r0-a and r0-b were restored, yet only r1-a and r1-b may be stored.
    EXPECT_EQ(stored_task_ids(id), (std::vector<std::string>{r + "-a", r + "-b"}));
    rt.block_on(s->close_handle->close());
  }
}

}  // namespace
}  // namespace nyx::agent_api
