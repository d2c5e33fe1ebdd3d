/*
 * Runs the checkpoint sink against a store that fails every operation and against a working memory
 * store. The first shows that errors turn into log entries and never reach the caller, the second
 * that checkpoints are kept by run id and that the latest one wins. A log sink installed for each
 * test captures the warnings that the checks read.
 */
#include "core/persistence/session_store_checkpoint_sink.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "core/records/loop_checkpoint.hpp"
#include "core/store/memory_session_store.hpp"

namespace nyx::persistence {
namespace {

using store::SessionStore;

// A store whose every operation fails, as a broken medium would.
class FailingStore final : public SessionStore {
 public:
  // Shared body of the failing operations. Overrides with a result return this task directly,
  // while the void ones await a throwaway int version, because their task type differs.
  template <class T>
  static Task<T> fail() {
    // The nested error is the cause. The text joins both with a colon, which is the form the log
    // check below expects.
    throw Error("Failed to write checkpoint", Error("disk full"));
    // Never reached, but a co_return is needed to make this function a coroutine. Without it the
    // throw would happen at the call itself and not when the task is awaited.
    co_return T{};
  }
  Task<void> save(store::SessionData) override { co_await fail<int>(); }
  Task<std::optional<store::SessionData>> load(std::string) override {
    return fail<std::optional<store::SessionData>>();
  }
  Task<void> delete_session(std::string) override { co_await fail<int>(); }
  Task<std::vector<std::string>> list() override { return fail<std::vector<std::string>>(); }
  Task<bool> exists(std::string) override { return fail<bool>(); }
  Task<void> save_snapshot(store::SessionSnapshotV1) override { co_await fail<int>(); }
  Task<std::optional<store::SessionSnapshotV1>> load_snapshot(std::string) override {
    return fail<std::optional<store::SessionSnapshotV1>>();
  }
  std::uint8_t capabilities() const override { return 1; }
  Task<void> save_artifacts(std::string, tools::ArtifactStore) override { co_await fail<int>(); }
  Task<std::optional<tools::ArtifactStore>> load_artifacts(std::string) override {
    return fail<std::optional<tools::ArtifactStore>>();
  }
  Task<void> save_trace_events(std::string, std::vector<trace::TraceEvent>) override { co_await fail<int>(); }
  Task<std::optional<std::vector<trace::TraceEvent>>> load_trace_events(std::string) override {
    return fail<std::optional<std::vector<trace::TraceEvent>>>();
  }
  Task<void> save_run_records(std::string, std::vector<runs::RunRecord>) override { co_await fail<int>(); }
  Task<std::optional<std::vector<runs::RunRecord>>> load_run_records(std::string) override {
    return fail<std::optional<std::vector<runs::RunRecord>>>();
  }
  Task<void> save_verification_reports(std::string, std::vector<verification::VerificationReport>) override {
    co_await fail<int>();
  }
  Task<std::optional<std::vector<verification::VerificationReport>>> load_verification_reports(
      std::string) override {
    return fail<std::optional<std::vector<verification::VerificationReport>>>();
  }
  Task<void> save_subagent_tasks(std::string,
                                 std::vector<subagent_task_tracker::SubagentTaskSnapshot>) override {
    co_await fail<int>();
  }
  Task<std::optional<std::vector<subagent_task_tracker::SubagentTaskSnapshot>>> load_subagent_tasks(
      std::string) override {
    return fail<std::optional<std::vector<subagent_task_tracker::SubagentTaskSnapshot>>>();
  }
  Task<void> save_loop_checkpoint(std::string, LoopCheckpoint) override { co_await fail<int>(); }
  Task<std::optional<LoopCheckpoint>> load_loop_checkpoint(std::string) override {
    return fail<std::optional<LoopCheckpoint>>();
  }
  Task<void> delete_loop_checkpoint(std::string) override { co_await fail<int>(); }
  Task<void> save_workflow_checkpoint(std::string, orchestration::WorkflowCheckpoint) override {
    co_await fail<int>();
  }
  Task<std::optional<orchestration::WorkflowCheckpoint>> load_workflow_checkpoint(std::string) override {
    return fail<std::optional<orchestration::WorkflowCheckpoint>>();
  }
  Task<void> delete_workflow_checkpoint(std::string) override { co_await fail<int>(); }
  std::string_view backend_name() const override { return "failing"; }
};

// Session s1 is fixed; turn serves as the mark that tells two saves of the same run apart.
LoopCheckpoint checkpoint(std::string run_id, std::uint64_t turn = 1) {
  LoopCheckpoint c;
  c.run_id = std::move(run_id);
  c.session_id = "s1";
  c.turn = turn;
  return c;
}

class SinkTest : public ::testing::Test {
 protected:
  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<log::CaptureSink> logs = std::make_shared<log::CaptureSink>();
  // Declared after logs because it is built from it. Members are destroyed in reverse order, so
  // this one goes first, while logs and the runtime still exist.
  log::ScopedSink scoped{logs};
};

TEST_F(SinkTest, AFailingStoreIsLoggedNeverThrown) {
  SessionStoreCheckpointSink sink(std::make_shared<FailingStore>());
  // block_on would rethrow an exception that left the sink, so merely getting past these calls is
  // part of the check.
  rt.block_on(sink.save_checkpoint(checkpoint("r1")));
  rt.block_on(sink.save_checkpoint(checkpoint("r1", 2)));
  // Uses another run id than the saves, so the last event can be told from the first two by its
  // field.
  EXPECT_FALSE(rt.block_on(sink.load_latest("r2")).has_value());
  const auto events = logs->events();
  // One event for each call: two saves and then a load. ASSERT, because the indexing below relies
  // on the count.
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) {
    EXPECT_EQ(e.level, log::Level::Warn);
    EXPECT_EQ(e.target, "nyx_code_core::loop_checkpoint");
    // The log carries the whole chain, cause included, and not just the outer message.
    EXPECT_EQ(log::field_text(*e.field("error")), "Failed to write checkpoint: disk full");
  }
  EXPECT_EQ(events[0].message, "Loop checkpoint save failed; live run continues");
  EXPECT_EQ(log::field_text(*events[0].field("run_id")), "r1");
  EXPECT_EQ(events[2].message, "Loop checkpoint load failed");
  EXPECT_EQ(log::field_text(*events[2].field("run_id")), "r2");
}

TEST_F(SinkTest, SavesUnderTheCheckpointsOwnRunId) {
  auto memory = std::make_shared<store::MemorySessionStore>();
  SessionStoreCheckpointSink sink(memory);
  // A run with nothing stored is an ordinary empty answer; the check for empty logs further down
  // confirms that it raises no warning.
  EXPECT_FALSE(rt.block_on(sink.load_latest("r1")).has_value());
  rt.block_on(sink.save_checkpoint(checkpoint("r1", 1)));
  rt.block_on(sink.save_checkpoint(checkpoint("r1", 2)));
  rt.block_on(sink.save_checkpoint(checkpoint("", 3)));  // a run without id
  // The second save for r1 overwrites the first, so turn 2 comes back and not 1.
  EXPECT_EQ(rt.block_on(sink.load_latest("r1"))->turn, 2u);
  // Read from the store directly, to show the key the sink really used.
  EXPECT_EQ(rt.block_on(memory->load_loop_checkpoint(""))->turn, 3u);
  // Covers all the sink calls so far, so the single event counted at the end can only come from
  // the r9 load.
  EXPECT_TRUE(logs->events().empty());

  // A stored checkpoint the store refuses to give back reads as none.
  rt.block_on(memory->save_loop_checkpoint("r9", [] {
    auto c = checkpoint("r9");
    // The memory store takes this version on save but refuses it on load, so the failure arises in
    // the sink's load path.
    c.schema_version = 2;
    return c;
  }()));
  EXPECT_FALSE(rt.block_on(sink.load_latest("r9")).has_value());
  // Unlike the missing checkpoint at the start, a refused one leaves a warning, although both come
  // back as none.
  ASSERT_EQ(logs->events().size(), 1u);
  EXPECT_EQ(logs->events()[0].message, "Loop checkpoint load failed");
}

}  // namespace
}  // namespace nyx::persistence
