/*
 * Checks how a session is saved, first through the small helpers for model names, artifact limits
 * and saved state, then through a whole context writing to memory and file stores. The fixture
 * owns the history, reports, state and clock that its contexts share, so a test changes them there
 * and the next save picks the change up. Failure paths are judged by the exact error or log text,
 * and a failed save must leave the recorded state as it was.
 */
#include "core/persistence/session_persistence.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/error/code_error.hpp"
#include "core/persistence/artifact_restore_capacity.hpp"
#include "core/persistence/persisted_model_name.hpp"
#include "core/runs/in_memory_run_store.hpp"
#include "core/store/file_session_store.hpp"
#include "core/store/json_document.hpp"
#include "core/store/memory_session_store.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::persistence {
namespace {

// The split is at the first slash, so a/b/c gives provider a and model b/c. Without a slash the
// name itself is kept but no model config comes out. The match on unknown is case-sensitive:
// Unknown is persisted like an ordinary name.
TEST(PersistedModelName, Table) {
  const struct {
    std::string name;
    std::optional<std::string> persisted, provider, model;
  } cases[] = {
      {"openai/gpt-4o", "openai/gpt-4o", "openai", "gpt-4o"},
      {"a/b/c", "a/b/c", "a", "b/c"},
      {"gpt-4o", "gpt-4o", std::nullopt, std::nullopt},
      {"unknown", std::nullopt, std::nullopt, std::nullopt},
      {"Unknown", "Unknown", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"/", "/", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(persisted_model_name(c.name), c.persisted);
    const auto config = model_config_data(c.name);
    // ASSERT rather than EXPECT, because the block below dereferences c.provider and c.model.
    ASSERT_EQ(config.has_value(), c.provider.has_value());
    if (config) {
      EXPECT_EQ(config->provider, *c.provider);
      EXPECT_EQ(config->model, *c.model);
      EXPECT_FALSE(config->api_key || config->base_url);
    }
  }
}

// Each limit is raised on its own and never lowered: a snapshot that needs more bytes leaves the
// artifact count alone, and the other way round.
TEST(ArtifactRestoreCapacity, RaisesOnlyWhatTheSnapshotNeeds) {
  // A local type can be passed because the function under test is a template. The zeros here
  // differ from the 256 and 16'777'216 expected below, so those defaults come from the function
  // and not from this struct.
  struct Limits {
    std::size_t max_artifacts = 0;
    std::size_t max_bytes = 0;
  };
  // Only the content varies in size. The two byte counts stay 0, so the expected totals show that
  // the real content length is what gets measured.
  auto snapshot_with = [](std::size_t count, std::size_t each) {
    store::SessionSnapshotV1 s;
    for (std::size_t i = 0; i < count; ++i)
      s.artifacts.push_back({"a", "u", "t", std::string(each, 'x'), 0, 0});
    return s;
  };
  std::optional<Limits> limits;
  ensure_artifact_restore_capacity(limits, snapshot_with(300, 1));
  // 300 artifacts exceed the default of 256, while their 300 bytes fit well inside the default
  // byte limit, which therefore stays.
  EXPECT_EQ(limits->max_artifacts, 300u);
  EXPECT_EQ(limits->max_bytes, 16'777'216u);

  limits = Limits{10, 1000};
  ensure_artifact_restore_capacity(limits, snapshot_with(3, 6'666'667));
  EXPECT_EQ(limits->max_artifacts, 10u);
  // 3 * 6'666'667 = 20'000'001 bytes, so the limit becomes exactly what is needed, without
  // rounding up. Three artifacts fit in 10, so that limit stays.
  EXPECT_EQ(limits->max_bytes, 20'000'001u);

  limits.reset();
  // Even an empty snapshot fills in absent limits, with the defaults.
  ensure_artifact_restore_capacity(limits, store::SessionSnapshotV1{});
  EXPECT_EQ(limits->max_artifacts, 256u);
  EXPECT_EQ(limits->max_bytes, 16'777'216u);
}

TEST(SessionPersistenceState, RestoreAndRecordSaved) {
  SessionPersistenceState state;
  // Old values are set first so that a restore that merged would show: the total would be 507
  // instead of 500, and there would be three tasks instead of two.
  state.total_usage.total_tokens = 7;
  state.tasks = {planning::Task::create("old", "x")};
  store::SessionData stored;
  stored.id = "s1";
  stored.total_usage.total_tokens = 500;
  stored.tasks = {planning::Task::create("t1", "a"), planning::Task::create("t2", "b")};
  state.restore(stored);
  EXPECT_EQ(state.total_usage.total_tokens, 500u);
  EXPECT_EQ(state.tasks, stored.tasks);
  EXPECT_EQ(state.last_saved, stored);

  store::SessionData first, second;
  first.id = "first";
  second.id = "second";
  state.record_saved(first);
  state.record_saved(second);
  // The later record replaces the earlier one whole, and seed() hands out that latest one as the
  // base for the next save.
  EXPECT_EQ(state.seed().last_saved, second);
}

// Supplies a runtime, the shared session objects and a settable clock. Tests await operations
// through run(), which blocks until the coroutine ends and lets its exception through to the test.
class SessionPersistenceTest : public ::testing::Test {
 protected:
  // Contexts made here share the fixture's history, reports and state. Auto-save stays off and no
  // run store is set, so a test that needs either sets it on the returned context.
  SessionPersistenceContext context(std::shared_ptr<store::SessionStore> store) {
    SessionPersistenceContext c;
    auto cfg = std::make_shared<agent::AgentConfig>();
    cfg->tools = {llm::ToolDefinition{"read", "reads", {}}, llm::ToolDefinition{"write", "writes", {}}};
    // Keeps a mutable handle to the same config object the context holds, so a test can edit the
    // config between two saves. A further call to context() points it at the newer config.
    config = cfg;
    c.agent_config = cfg;
    c.trace_sink = std::make_shared<trace::InMemoryTraceSink>();
    c.session_id = "s1";
    c.workspace = "/work/space";
    c.model_name = "openai/gpt-4o";
    c.history = history;
    c.verification_reports = reports;
    c.persistence_state = state;
    c.session_store = std::move(store);
    // Reads the member at each call, so advancing now affects later saves. It captures the
    // fixture, so the context must not outlive the test.
    c.now_seconds = [this] { return now; };
    return c;
  }
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return rt.block_on(std::move(op));
  }

  // Declared first and so destroyed last, after the stores and session objects used by the
  // coroutines it ran.
  async::Runtime rt{{.worker_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<agent::AgentConfig> config;
  std::shared_ptr<SessionHistory> history = std::make_shared<SessionHistory>();
  std::shared_ptr<agent_api::VerificationReportList> reports =
      std::make_shared<agent_api::VerificationReportList>();
  std::shared_ptr<SharedPersistenceState> state = std::make_shared<SharedPersistenceState>();
  std::shared_ptr<store::MemorySessionStore> memory = std::make_shared<store::MemorySessionStore>();
  std::int64_t now = 1'700'000'000;
};

TEST_F(SessionPersistenceTest, WithoutStoreNothingIsWritten) {
  auto c = context(nullptr);
  run(c.save());
  // With no store a save succeeds quietly but must not record a base either, as nothing was
  // stored.
  EXPECT_FALSE(state->copy().last_saved.has_value());
}

TEST_F(SessionPersistenceTest, FirstAndSecondSave) {
  auto c = context(memory);
  history->replace({llm::Message::user("hello")});
  run(c.save());
  auto saved = run(memory->load_snapshot("s1"));
  ASSERT_TRUE(saved.has_value());
  const auto& first = saved->session;
  EXPECT_EQ(first.state, store::SessionState::Active);
  EXPECT_EQ(first.context_usage.max_tokens, 200000u);
  // With no earlier record to start from, both times come from the clock.
  EXPECT_EQ(first.created_at, now);
  EXPECT_EQ(first.updated_at, now);
  EXPECT_EQ(first.config.name, "");
  EXPECT_EQ(first.config.workspace, "/work/space");
  EXPECT_EQ(first.config.system_prompt,
            config->prompt_slots.build_with_style(prompts::AgentStyle::GeneralPurpose));
  EXPECT_EQ(first.config.max_parallel_tasks, 8u);
  EXPECT_EQ(first.messages, history->copy());
  EXPECT_EQ(first.tool_names, (std::vector<std::string>{"read", "write"}));
  EXPECT_EQ(first.model_name, "openai/gpt-4o");
  ASSERT_TRUE(first.llm_config.has_value());
  EXPECT_EQ(first.llm_config->provider, "openai");
  // The recorded base equals what the store holds, so the next save builds on exactly what was
  // written.
  EXPECT_EQ(state->copy().last_saved, first);

  // The second save starts from the first: created_at stays, the rest follows the session.
  now += 60;
  history->replace({llm::Message::user("hello"), llm::Message::user("again")});
  // Larger than 32 bits can hold; the stored value is expected to be capped at 4'294'967'295 and
  // not to wrap around.
  config->max_context_tokens = 5'000'000'000;
  config->prompt_slots.style = prompts::AgentStyle::Plan;
  // The name belongs to this context, unlike the history and config, so it is changed on c.
  c.model_name = "unknown";
  run(c.save());
  const auto second = run(memory->load("s1"));
  // The clock moved from 1'700'000'000 to 1'700'000'060; the creation time must still be the
  // earlier one.
  EXPECT_EQ(second->created_at, now - 60);
  EXPECT_EQ(second->updated_at, now);
  EXPECT_EQ(second->messages.size(), 2u);
  EXPECT_EQ(second->config.max_context_length, 4'294'967'295u);
  EXPECT_EQ(second->config.system_prompt, config->prompt_slots.build_with_style(prompts::AgentStyle::Plan));
  // The first save stored a name and provider. They must be cleared now, not carried over from the
  // base record.
  EXPECT_FALSE(second->model_name.has_value());
  EXPECT_FALSE(second->llm_config.has_value());
}

TEST_F(SessionPersistenceTest, InvalidSnapshotNeverReachesTheStore) {
  auto c = context(memory);
  runs::RunRecord foreign;
  foreign.snapshot.id = "r1";
  // The mismatch with s1 is what makes the snapshot invalid. The run store itself accepts the
  // record, so the refusal comes from the save.
  foreign.snapshot.session_id = "other";
  c.run_store = std::make_shared<runs::InMemoryRunStore>(std::nullopt, std::nullopt, std::nullopt);
  run(c.run_store->replace_records({foreign}));
  try {
    run(c.save());
    // FAIL returns from the test, so the checks after the try block run only when save has thrown.
    FAIL() << "saved";
  } catch (const error::CodeError& e) {
    EXPECT_EQ(
        std::string(e.what()),
        "Session error: Refusing to save invalid session snapshot s1: run \"r1\" at record 0 belongs to "
        "session \"other\", but snapshot belongs to session \"s1\"");
  }
  // The check comes before the write: neither the store nor the recorded base may show a trace of
  // the refused snapshot.
  EXPECT_FALSE(run(memory->exists("s1")));
  EXPECT_FALSE(state->copy().last_saved.has_value());
}

TEST_F(SessionPersistenceTest, FailingStoreFailsSaveAndAutoSaveOnlyLogs) {
  testing::TempDir tmp("nyx-persistence");
  // A real store that refuses every document: one byte is its limit.
  auto store = run(store::FileSessionStore::create(tmp / "store", {.max_document_bytes = 1}));
  auto c = context(store);
  try {
    run(c.save());
    FAIL() << "saved";
  } catch (const error::CodeError& e) {
    EXPECT_EQ(e.kind(), error::CodeError::Kind::Session);
    EXPECT_TRUE(std::string(e.what()).starts_with(
        "Session error: Failed to save session s1: Refusing to write session snapshot s1: "))
        << e.what();
  }
  // A failed write leaves the base unset, so a later attempt does not build on a record that was
  // never stored.
  EXPECT_FALSE(state->copy().last_saved.has_value());

  // Installed only after the direct save above, so the captured events come from the two auto-save
  // calls alone.
  auto capture = std::make_shared<log::CaptureSink>();
  log::set_sink(capture);
  run(c.auto_save_if_enabled());  // auto-save off: not even tried
  c.auto_save = true;
  run(c.auto_save_if_enabled());
  log::set_sink(nullptr);
  const auto events = capture->events();
  // One event for two calls: the disabled one logs nothing, and the enabled one turns the error
  // into a warning instead of throwing.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_TRUE(events[0].message.starts_with(
      "Auto-save failed for session s1: Session error: Failed to save session s1: "))
      << events[0].message;
}

TEST_F(SessionPersistenceTest, AutoSaveWritesWhenOn) {
  auto c = context(memory);
  run(c.auto_save_if_enabled());
  // The same call writes nothing until the flag is set, which shows that the flag alone decides.
  EXPECT_FALSE(run(memory->exists("s1")));
  c.auto_save = true;
  run(c.auto_save_if_enabled());
  EXPECT_TRUE(run(memory->exists("s1")));
}

TEST_F(SessionPersistenceTest, RecordResultReplacesHistoryAndAppendsReports) {
  auto c = context(memory);
  history->replace({llm::Message::user("old")});
  reports->append(std::vector{verification::VerificationReport::create("earlier", {})});
  agent::AgentResult result;
  result.messages = {llm::Message::user("q"), llm::Message::user("a")};
  result.verification_reports = {verification::VerificationReport::create("one", {}),
                                 verification::VerificationReport::create("two", {})};
  c.record_result(result);
  // Recording the same result twice tells the two rules apart: the history is replaced and stays
  // at two messages, while the reports grow by two each time.
  c.record_result(result);
  EXPECT_EQ(history->copy(), result.messages);
  const auto all = reports->copy();
  // One earlier report plus two calls with two reports each gives 5, in the order they were added.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].subject, "earlier");
  EXPECT_EQ(all[1].subject, "one");
  EXPECT_EQ(all[4].subject, "two");
}

TEST_F(SessionPersistenceTest, ClearLoopCheckpointDeletesOrLogs) {
  testing::TempDir tmp("nyx-persistence");
  auto store = run(store::FileSessionStore::create(tmp / "store"));
  auto c = context(store);
  LoopCheckpoint cp;
  cp.run_id = "r1";
  cp.session_id = "s1";
  run(store->save_loop_checkpoint("r1", cp));
  run(c.clear_loop_checkpoint("r1"));
  EXPECT_FALSE(run(store->load_loop_checkpoint("r1")).has_value());

  // A legacy checkpoint of another run under r1's name makes the delete fail.
  cp.run_id = "r2";
  // Written straight to the file, since the file must be named after r1 while its content says r2.
  tmp.write("store/loop_checkpoints/r1.json", store::document_text(cp));
  auto capture = std::make_shared<log::CaptureSink>();
  log::set_sink(capture);
  run(c.clear_loop_checkpoint("r1"));
  log::set_sink(nullptr);
  const auto events = capture->events();
  // The failed delete ends in a log entry; had it thrown, run() would have passed the exception on
  // and ended the test.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].message.starts_with("Failed to delete loop checkpoint on run completion: "))
      << events[0].message;
}

}  // namespace
}  // namespace nyx::persistence
