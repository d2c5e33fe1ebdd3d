// Resuming stored sessions over the real chat-completions client against the
// local server, with real stores and temporary workspaces.
#include "core/agent_api/session_resumption.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "core/agent_api/agent_sessions.hpp"
#include "core/agent_api/safe_canonicalize.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/session_facade.hpp"
#include "core/agent_api/session_test_fixture.hpp"
#include "core/agent_api/test_code_config.hpp"
#include "core/error/code_error.hpp"
#include "core/llm/openai/client.hpp"
#include "core/runs/in_memory_run_store.hpp"
#include "core/store/file_session_store.hpp"
#include "core/store/memory_session_store.hpp"
#include "core/tools/tool_executor.hpp"
#include "testing/allow_all_permissions.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/llm/openai_stream_turns.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent_api {
namespace {

using error::CodeError;
using nyx::testing::OpenAiFixture;

nyx::testing::Response resume_text_answer(std::string_view text) {
  return OpenAiFixture::stream(nyx::testing::openai::stream_text_turn({std::string(text)}));
}

class SessionResumptionTest : public OpenAiSessionTest {
 protected:
  // A closed session with `prompts` answered exchanges, saved in `store`.
  std::string saved_session(std::size_t prompts) {
    // One answer per prompt is queued up front, in the order the sends below will use them.
    std::vector<nyx::testing::Response> answers;
    for (std::size_t i = 0; i < prompts; ++i)
      answers.push_back(resume_text_answer("answer " + std::to_string(i)));
    server.answer(std::move(answers));
    auto o = options(store);
    // The sends store the session as they go, so no explicit save is needed before closing.
    o.auto_save = true;
    auto s = rt.block_on(create_session_async(agent, workspace.path().string(), std::move(o)));
    for (std::size_t i = 0; i < prompts; ++i) say(s, "prompt " + std::to_string(i));
    // Closing frees the id; while the session was live, resuming it would be refused.
    rt.block_on(s->close_handle->close());
    return s->session_id;
  }
  void say(const std::shared_ptr<AgentSession>& s, std::string prompt) {
    rt.block_on(send_with_attachments(s, std::move(prompt), {}, std::nullopt));
  }
  std::shared_ptr<AgentSession> resume(std::string id, SessionOptions o) {
    return rt.block_on(resume_session_async(agent, std::move(id), std::move(o)));
  }
  // Lets a refusal be examined as a value. Other exception types pass through to the test.
  CodeError resume_error(std::string id, SessionOptions o) {
    try {
      resume(std::move(id), std::move(o));
    } catch (const CodeError& e) {
      return e;
    }
    // Records a failure without ending the test, and the function still has to return something.
    // The internal error below also fails the callers' checks for a specific kind.
    ADD_FAILURE() << "resumed";
    return CodeError::internal("resumed");
  }

  // A real memory store, which tests also edit directly to prepare snapshots that a session would
  // not write by itself.
  std::shared_ptr<store::MemorySessionStore> store = std::make_shared<store::MemorySessionStore>();
};

TEST_F(SessionResumptionTest, RefusalsLeaveTheIdFree) {
  // A snapshot that breaks an invariant: one run recorded twice.
  const std::string id = saved_session(1);
  // Starts from a snapshot that a real session wrote, so the duplicated run is the one thing wrong
  // with it.
  auto broken = *rt.block_on(store->load_snapshot(id));
  broken.session.id = "broken";
  // The run records name their session too. Left at the old id they would be a second mismatch,
  // and the refusal would no longer show that the duplicate was noticed.
  for (auto& r : broken.run_records) r.snapshot.session_id = "broken";
  broken.run_records.push_back(broken.run_records.front());
  rt.block_on(store->save_snapshot(broken));

  // The rows follow the order of the checks: no store to read, nothing under the id, and content
  // that does not validate.
  const struct {
    std::string name, id;
    bool with_store;
    CodeError::Kind kind;
    std::string message_prefix;
  } cases[] = {
      {"no store", "any", false, CodeError::Kind::SessionConfiguration,
       "resume_session requires a configured session store"},
      {"nothing stored", "ghost", true, CodeError::Kind::Session, "Session not found: ghost"},
      {"invalid snapshot", "broken", true, CodeError::Kind::Session,
       "Refusing invalid snapshot returned for session broken: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int attempt = 0; attempt < 2; ++attempt) {  // the second meets no reservation
      const auto e = resume_error(c.id, options(c.with_store ? store : nullptr));
      EXPECT_EQ(e.kind(), c.kind);
      // The configuration error carries its field apart from the message, so both are compared in
      // full.
      if (const auto* p = e.get_if<CodeError::SessionConfiguration>()) {
        EXPECT_EQ(p->field, "session_store");
        EXPECT_EQ(p->message, c.message_prefix);
      }
      // Compared by prefix, because the invalid-snapshot message ends with the validator's own
      // wording.
      if (const auto* p = e.get_if<CodeError::Session>())
        EXPECT_EQ(p->message.rfind(c.message_prefix, 0), 0u) << p->message;
    }
  }
}

// Puts the document of session b in the file that belongs to a, then resumes a.
TEST_F(SessionResumptionTest, ASnapshotStoredUnderAnotherIdIsRefused) {
  testing::TempDir dir;
  auto files = rt.block_on(store::FileSessionStore::create(dir.path()));
  store::SessionSnapshotV1 a, b;
  a.session.id = "a";
  b.session.id = "b";
  rt.block_on(files->save_snapshot(a));
  std::vector<std::filesystem::path> of_a;
  // The file is found by listing the directory after a single save, so the test does not depend on
  // how the store names its files.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
    if (e.is_regular_file()) of_a.push_back(e.path());
  ASSERT_EQ(of_a.size(), 1u);
  rt.block_on(files->save_snapshot(b));
  std::filesystem::path of_b;
  // With both sessions saved, the file that is not a's must be b's.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
    if (e.is_regular_file() && e.path() != of_a[0]) of_b = e.path();
  ASSERT_FALSE(of_b.empty());
  // Only the content changes; the file keeps the name under which the store looks for a.
  std::filesystem::copy_file(of_b, of_a[0], std::filesystem::copy_options::overwrite_existing);

  const auto e = resume_error("a", options(files));
  const auto* p = e.get_if<CodeError::Session>();
  ASSERT_TRUE(p) << e.message();
  // The file store itself refuses another session's document: a failed load.
  EXPECT_EQ(p->message.rfind("Failed to load session a: ", 0), 0u) << p->message;
  // The message names the id actually found in the document.
  EXPECT_NE(p->message.find("\"b\""), std::string::npos) << p->message;
}

TEST_F(SessionResumptionTest, ALiveIdIsRefusedAtTheReservation) {
  const std::string id = saved_session(1);
  // Kept in a variable so that the session stays live during the second attempt.
  auto first = resume(id, options(store));
  const auto e = resume_error(id, options(store));
  const auto* p = e.get_if<CodeError::SessionConfiguration>();
  ASSERT_TRUE(p) << e.message();
  // The error concerns the id and not the store, which shows that the reservation refused it.
  EXPECT_EQ(p->field, "session_id");
  rt.block_on(first->close_handle->close());
  // Would throw and fail the test if closing had left the slot taken.
  resume(id, options(store));  // free again once closed
}

TEST_F(SessionResumptionTest, SaveCloseResumeKeepsTheConversationAndContinuesIt) {
  const std::string id = saved_session(2);
  const auto stored = *rt.block_on(store->load_snapshot(id));
  // Two exchanges of two messages each.
  ASSERT_EQ(stored.session.messages.size(), 4u);

  auto s = resume(id, options(store));
  EXPECT_EQ(s->session_id, id);
  EXPECT_EQ(s->history->copy(), stored.session.messages);
  // The restored record also counts as the last saved one, so the resumed session starts out level
  // with the store.
  EXPECT_EQ(s->persistence_state->copy().last_saved, stored.session);
  EXPECT_EQ(s->persistence_state->copy().total_usage, stored.session.total_usage);
  // One run for each of the two sends.
  EXPECT_EQ(rt.block_on(s->run_store->list()).size(), 2u);
  EXPECT_EQ(s->trace_sink.events(), stored.trace_events);
  EXPECT_EQ(rt.block_on(store->load_snapshot(id)), stored);  // resuming writes nothing back

  server.answer({resume_text_answer("answer 2")});
  // This send goes through the resumed session, so its request shows what the model is given after
  // a restore.
  say(s, "prompt 2");
  // The model saw the restored conversation.
  const auto body = server.request_body(server.request_count() - 1).dump();
  EXPECT_NE(body.find("answer 1"), std::string::npos);
  // The 4 restored messages plus the new prompt and its answer.
  EXPECT_EQ(s->history->copy().size(), 6u);
  rt.block_on(save(s));
  // The options here did not ask for auto-save, so the explicit save above is what brings the
  // store to 6 messages.
  EXPECT_EQ(rt.block_on(store->load_snapshot(id))->session.messages.size(), 6u);
}

// One snapshot is enlarged by hand to cover three rules at once: artifacts may exceed the
// configured limit, runs may not exceed theirs, and the workspace comes from the record.
TEST_F(SessionResumptionTest, RestoresEveryArtifactTheNewestRunsAndTheStoredWorkspace) {
  const std::string id = saved_session(1);
  auto snapshot = *rt.block_on(store->load_snapshot(id));
  // 300 artifacts against the limit of 256 set below; without the raised capacity, 44 of them
  // would not fit.
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    snapshot.artifacts.push_back({"art-" + n, "artifact://art-" + n, "read", "content " + n, 8, 8});
  }
  // A real record serves as the pattern, so the copies differ only in id and creation time.
  const auto template_run = snapshot.run_records.at(0);
  snapshot.run_records.clear();
  for (int i = 4; i >= 0; --i) {  // listed newest first; the restore orders them by creation
    auto r = template_run;
    r.snapshot.id = "run-old-" + std::to_string(i);
    // Creation times run from 1000 for run-old-0 to 1004 for run-old-4, which makes 3 and 4 the
    // newest.
    r.snapshot.created_at_ms = 1000 + static_cast<std::uint64_t>(i);
    snapshot.run_records.push_back(r);
  }
  testing::TempDir elsewhere;
  // Differs from the fixture's workspace, so the two cannot be confused in the checks at the end.
  snapshot.session.config.workspace = elsewhere.path().string();
  rt.block_on(store->save_snapshot(snapshot));

  auto o = options(store);
  o.artifact_store_limits = ArtifactStoreLimits{256, 16'777'216};
  auto retention = RetentionLimits::defaults();
  // Unlike the artifact limit, this one is kept: of the 5 stored runs, 2 remain.
  retention.max_runs_retained = 2;
  o.retention_limits = retention;
  auto s = resume(id, std::move(o));

  const auto& artifacts = s->tool_executor->registry()->artifact_store();
  EXPECT_GE(artifacts.max_artifacts(), 300u);
  const auto restored = artifacts.artifacts();
  ASSERT_EQ(restored.size(), 300u);
  // First and last together show that nothing was pushed out and that the stored order was kept.
  EXPECT_EQ(restored.front().artifact_id, "art-0");
  EXPECT_EQ(restored.back().artifact_id, "art-299");

  std::vector<std::string> run_ids;
  for (const auto& r : rt.block_on(s->run_store->list())) run_ids.push_back(r.id);
  // Sorted so that the comparison does not depend on the order in which the run store lists its
  // records.
  std::sort(run_ids.begin(), run_ids.end());
  EXPECT_EQ(run_ids, (std::vector<std::string>{"run-old-3", "run-old-4"}));

  // The session keeps the canonical form of the path, so the expected value is canonicalized as
  // well; a temporary directory may be reached through a symbolic link.
  EXPECT_EQ(s->workspace, safe_canonicalize(elsewhere.path()).string());
  // The tools must work in the same directory as the session, or file operations would land
  // elsewhere.
  EXPECT_EQ(s->tool_executor->workspace(), s->workspace);
}

}  // namespace
}  // namespace nyx::agent_api
