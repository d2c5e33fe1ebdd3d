/*
 * Drives the in-memory store through the SessionStore interface and checks what each operation
 * leaves behind. The fixture owns a runtime and an empty store, and its helpers turn coroutine
 * operations into blocking calls, so most steps run strictly one after another. The cases cover
 * missing keys, the states of one session entry, copying in and out, refused versions and keys,
 * and two overlapping saves.
 */
#include "core/store/memory_session_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "testing/error_of.hpp"

namespace nyx::store {
namespace {

// GoogleTest builds a new fixture for each test, so no stored data passes from one test to the
// next.
class MemorySessionStoreTest : public ::testing::Test {
 protected:
  // Blocks the test thread until the operation is done, which gives consecutive calls a fixed
  // order.
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return rt.block_on(std::move(op));
  }
  std::string error_of(boost::asio::awaitable<void> op) { return testing::error_of(rt, std::move(op)); }

  static SessionData record(std::string id) {
    SessionData d;
    d.id = std::move(id);
    return d;
  }
  static runs::RunRecord run_record(std::string id, std::string session) {
    runs::RunRecord r;
    r.snapshot.id = std::move(id);
    r.snapshot.session_id = std::move(session);
    return r;
  }
  // Only the name varies, so tests tell events apart by it.
  static trace::TraceEvent trace_event(std::string name) {
    return trace::TraceEvent::tool_execution(std::move(name), true, 0, std::chrono::nanoseconds(1), 0,
                                             std::nullopt);
  }
  // Version 1 is the highest one that loads; tests pass 2 for a checkpoint that is too new and 0
  // for an older one.
  static persistence::LoopCheckpoint checkpoint(std::string run_id, std::uint32_t version = 1) {
    persistence::LoopCheckpoint c;
    c.schema_version = version;
    c.run_id = std::move(run_id);
    c.session_id = "s1";
    return c;
  }

  static orchestration::WorkflowCheckpoint workflow(std::string id, std::uint32_t version = 1) {
    orchestration::WorkflowCheckpoint c;
    c.schema_version = version;
    c.workflow_id = std::move(id);
    return c;
  }

  // error_of takes an operation without a result, so this wrapper drops the loaded value. Both
  // parameters are taken by value and live in the coroutine frame while the load is waiting.
  static boost::asio::awaitable<void> load_only(std::shared_ptr<SessionStore> s, std::string run_id) {
    co_await s->load_loop_checkpoint(std::move(run_id));
  }
  static boost::asio::awaitable<void> load_workflow_only(std::shared_ptr<SessionStore> s, std::string id) {
    co_await s->load_workflow_checkpoint(std::move(id));
  }

  // Two workers let the saves spawned in the last test overlap.
  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<SessionStore> store = std::make_shared<MemorySessionStore>();
};

// A key that was never stored is an ordinary result and not an error: loads give nullopt and
// deletes do nothing.
TEST_F(MemorySessionStoreTest, NothingStoredIsNoValue) {
  EXPECT_FALSE(run(store->load("x")).has_value());
  EXPECT_FALSE(run(store->load_snapshot("x")).has_value());
  EXPECT_FALSE(run(store->load_artifacts("x")).has_value());
  EXPECT_FALSE(run(store->load_trace_events("x")).has_value());
  EXPECT_FALSE(run(store->load_run_records("x")).has_value());
  EXPECT_FALSE(run(store->load_verification_reports("x")).has_value());
  EXPECT_FALSE(run(store->load_subagent_tasks("x")).has_value());
  EXPECT_FALSE(run(store->load_loop_checkpoint("x")).has_value());
  EXPECT_FALSE(run(store->exists("x")));
  EXPECT_TRUE(run(store->list()).empty());
  run(store->delete_session("x"));
  run(store->delete_loop_checkpoint("x"));
  EXPECT_EQ(store->backend_name(), "memory");
  EXPECT_EQ(store->capabilities(), 1);
  // The memory store does not override health_check, so this runs the inherited one.
  run(store->health_check());
}

// Takes the id "s1" through its states in order: side records only, record added, replaced by a
// snapshot, deleted. Each block builds on what the one before it left.
TEST_F(MemorySessionStoreTest, EntryStates) {
  // Side records only: lists load (empty ones too), the session does not.
  run(store->save_run_records("s1", {run_record("r1", "s1")}));
  ASSERT_TRUE(run(store->load_trace_events("s1")).has_value());
  EXPECT_TRUE(run(store->load_trace_events("s1"))->empty());
  const auto artifacts = run(store->load_artifacts("s1"));
  ASSERT_TRUE(artifacts.has_value());
  EXPECT_TRUE(artifacts->ordered_artifacts().empty());
  EXPECT_FALSE(run(store->load("s1")).has_value());
  EXPECT_FALSE(run(store->load_snapshot("s1")).has_value());
  EXPECT_FALSE(run(store->exists("s1")));
  EXPECT_TRUE(run(store->list()).empty());

  // A record joins the side records already there.
  run(store->save(record("s1")));
  EXPECT_TRUE(run(store->exists("s1")));
  EXPECT_EQ(run(store->list()), std::vector<std::string>{"s1"});
  auto snapshot = run(store->load_snapshot("s1"));
  ASSERT_TRUE(snapshot.has_value());
  // The run record saved before there was a session record is still there, because save sets only
  // the session part of the entry.
  EXPECT_EQ(snapshot->run_records.size(), 1u);

  // A snapshot replaces every list; a later side save shows in the snapshot.
  SessionSnapshotV1 replacing;
  replacing.session = record("s1");
  run(store->save_snapshot(replacing));
  // The snapshot carried no run records, so r1 is gone, but the entry exists and the load gives an
  // empty list.
  EXPECT_TRUE(run(store->load_run_records("s1"))->empty());
  run(store->save_trace_events("s1", {trace_event("a")}));
  run(store->save_trace_events("s1", {trace_event("b")}));
  snapshot = run(store->load_snapshot("s1"));
  // One event and not two: the second save replaced the first.
  ASSERT_EQ(snapshot->trace_events.size(), 1u);
  EXPECT_EQ(snapshot->trace_events[0].name, "b");

  // Delete removes the entry and leaves the checkpoints.
  run(store->save_loop_checkpoint("r1", checkpoint("r1")));
  run(store->delete_session("s1"));
  EXPECT_FALSE(run(store->load_trace_events("s1")).has_value());
  EXPECT_FALSE(run(store->exists("s1")));
  // "r1" named both a run record inside the session and this checkpoint; only the record went with
  // the session.
  EXPECT_TRUE(run(store->load_loop_checkpoint("r1")).has_value());
}

// The store shares no data with its callers, so later changes to a saved or a loaded artifact
// store must not reach it.
TEST_F(MemorySessionStoreTest, CopiesInAndOut) {
  auto artifacts = tools::ArtifactStore::with_limits(4, 100);
  artifacts.put({"1", "u1", "t", "a", 1, 1});
  run(store->save_artifacts("s1", artifacts));
  artifacts.put({"2", "u2", "t", "b", 1, 1});  // after the save: not stored
  auto loaded = run(store->load_artifacts("s1"));
  ASSERT_EQ(loaded->ordered_artifacts().size(), 1u);
  loaded->put({"3", "u3", "t", "c", 1, 1});  // a loaded store is the caller's own
  // Still 1: neither u2, put after the save, nor u3, put into the loaded copy, got into the store.
  EXPECT_EQ(run(store->load_artifacts("s1"))->ordered_artifacts().size(), 1u);
}

// Snapshots of an unsupported version are refused on saving, while loop checkpoints are compared
// with their key on saving and judged by version only on loading.
TEST_F(MemorySessionStoreTest, Checks) {
  SessionSnapshotV1 future;
  future.schema_version = 2;
  future.session = record("s1");
  EXPECT_EQ(error_of(store->save_snapshot(future)),
            "unsupported session snapshot schema version 2; expected 1");
  // The refusal comes before the insert, so no entry for "s1" was made.
  EXPECT_FALSE(run(store->exists("s1")));

  // The id contains a quote to show that the message escapes it: r"1 appears as "r\"1".
  EXPECT_EQ(error_of(store->save_loop_checkpoint("key", checkpoint("r\"1"))),
            R"(loop checkpoint key mismatch: requested run "key", payload belongs to "r\"1")");
  EXPECT_FALSE(run(store->load_loop_checkpoint("key")).has_value());

  // A future version is kept, and refused when loaded.
  run(store->save_loop_checkpoint("r2", checkpoint("r2", 2)));
  EXPECT_EQ(error_of(load_only(store, "r2")),
            "loop checkpoint for run r2 has schema version 2 but this build supports at most 1; refusing to "
            "resume from an incompatible future checkpoint");
  run(store->save_loop_checkpoint("r0", checkpoint("r0", 0)));
  // Only versions above the supported one are refused; 0 is below 1 and loads unchanged.
  EXPECT_EQ(run(store->load_loop_checkpoint("r0"))->schema_version, 0u);

  // The empty run id is a key like any other; a save replaces.
  run(store->save_loop_checkpoint("", checkpoint("")));
  auto later = checkpoint("");
  // Marks the second checkpoint, so reading 7 back shows that it replaced the first.
  later.turn = 7;
  run(store->save_loop_checkpoint("", later));
  EXPECT_EQ(run(store->load_loop_checkpoint(""))->turn, 7u);
  run(store->delete_loop_checkpoint(""));
  EXPECT_FALSE(run(store->load_loop_checkpoint("")).has_value());
}

// The rules for loop checkpoints, repeated for workflow checkpoints, and then a check that the
// maps are independent.
TEST_F(MemorySessionStoreTest, WorkflowCheckpoints) {
  EXPECT_FALSE(run(store->load_workflow_checkpoint("w")).has_value());
  run(store->delete_workflow_checkpoint("w"));

  EXPECT_EQ(error_of(store->save_workflow_checkpoint("key", workflow("w\"1"))),
            R"(workflow checkpoint key mismatch: requested workflow "key", payload belongs to "w\"1")");
  EXPECT_FALSE(run(store->load_workflow_checkpoint("key")).has_value());

  run(store->save_workflow_checkpoint("w2", workflow("w2", 2)));
  EXPECT_EQ(error_of(load_workflow_only(store, "w2")),
            "workflow checkpoint w2 has schema version 2 but this build supports at most 1; refusing to "
            "resume from an incompatible future checkpoint");
  run(store->save_workflow_checkpoint("w0", workflow("w0", 0)));
  EXPECT_EQ(run(store->load_workflow_checkpoint("w0"))->schema_version, 0u);

  // Kept apart from the loop checkpoints and the sessions; "" is a key.
  auto later = workflow("");
  // Makes the second checkpoint differ from the first, so the comparison below fails if the
  // earlier one were still stored.
  later.checkpoint_ms = 9;
  run(store->save_workflow_checkpoint("", workflow("")));
  run(store->save_workflow_checkpoint("", later));
  run(store->save_loop_checkpoint("", checkpoint("")));
  // "" is now a key for both kinds of checkpoint. Deleting it as a session and then as a loop
  // checkpoint must leave the workflow checkpoint in place.
  run(store->delete_session(""));
  EXPECT_EQ(run(store->load_workflow_checkpoint("")), later);
  run(store->delete_loop_checkpoint(""));
  EXPECT_TRUE(run(store->load_workflow_checkpoint("")).has_value());
  run(store->delete_workflow_checkpoint(""));
  EXPECT_FALSE(run(store->load_workflow_checkpoint("")).has_value());
}

TEST_F(MemorySessionStoreTest, ConcurrentSavesOfDifferentSessions) {
  // The store is passed as a parameter and not captured, since parameters are kept in the
  // coroutine frame while captures live in the lambda object.
  auto both = [](std::shared_ptr<SessionStore> s) -> boost::asio::awaitable<void> {
    // Both saves are spawned before either is joined, so they can compete for the write lock, and
    // neither may lose the other's entry.
    auto a = async::spawn(s->save(record("a")));
    auto b = async::spawn(s->save(record("b")));
    co_await a.join();
    co_await b.join();
  };
  run(both(store));
  auto ids = run(store->list());
  // list follows the order of the hash map, so the ids are sorted before they are compared.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace nyx::store
