/*
 * Exercises the file-backed session store against a real directory, checking both what its calls
 * return and which paths, modes and bytes they leave on disk. Tests open a store in the fixture's
 * temporary directory, drive its coroutines to completion with run or error_of, and compare the
 * directory listing with an expected set in which directories end in a slash. Many tests plant
 * documents by hand under encoded names such as id_czE.json for "s1", so they depend on the v1
 * layout and on the exact error texts. Two tests at the end race writes against each other to
 * check the writer lock and atomic replacement.
 */
#include "core/store/file_session_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "async/task.hpp"
#include "base/debug/quote.hpp"
#include "base/encoding/base64.hpp"
#include "base/encoding/sha256.hpp"
#include "base/error.hpp"
#include "base/fs/temp_file_name.hpp"
#include "core/store/file_store_test_fixture.hpp"
#include "core/store/json_document.hpp"
#include "core/store/memory_session_store.hpp"
#include "core/store/store_key_name.hpp"
#include "testing/exited_process.hpp"

namespace nyx::store {
namespace {

namespace stdfs = std::filesystem;

// Names are unpadded base64url of the key's bytes, so a slash in a key cannot act as a path
// separator. "é?" is the bytes c3 a9 3f, which standard base64 writes as w6k/ and the URL alphabet
// as w6k_.
TEST_F(FileStoreTest, KeysBecomeSafeDocumentNamesMadeOnFirstWrite) {
  auto store = open();
  EXPECT_TRUE(tree(store->dir()).empty());  // nothing made in advance
  const struct {
    std::string key;
    std::string name;
  } cases[] = {{"abc", "id_YWJj.json"}, {"a/b", "id_YS9i.json"}, {"", "id_.json"}, {"é?", "id_w6k_.json"}};
  // The set grows along with the saves, so the comparison after the loop also catches any extra
  // file or directory, not just a missing one.
  std::set<std::string> expected{"v1/", "v1/sessions/"};
  for (const auto& c : cases) {
    EXPECT_EQ(store->encoded_path("sessions", c.key), store->dir() / "v1" / "sessions" / c.name);
    run(store->save(record(c.key)));
    expected.insert("v1/sessions/" + c.name);
    EXPECT_EQ(run(store->load(c.key))->id, c.key);
  }
  // No subdirectory for "a/b"; listed back by decoding the names, sorted.
  EXPECT_EQ(tree(store->dir()), expected);
  // The order is by bytes of the id, not of the file name: '/' is 0x2f and sorts before 'b', so
  // "a/b" precedes "abc", and "é?" comes last because it starts with 0xc3.
  EXPECT_EQ(run(store->list()), (std::vector<std::string>{"", "a/b", "abc", "é?"}));
  EXPECT_EQ(store->artifact_dir("abc"), store->dir() / "v1" / "artifacts" / "id_YWJj");
  EXPECT_EQ(store->backend_name(), "file");
  EXPECT_EQ(store->capabilities(), 1);

  // The document is the pretty record, no newline at the end.
  const std::string text = tmp.read("store/v1/sessions/id_YWJj.json");
  // The prefix pins the two-space indentation and the field order, with id first and config
  // second.
  EXPECT_TRUE(text.starts_with("{\n  \"id\": \"abc\",\n  \"config\": {")) << text;
  EXPECT_EQ(text.back(), '}');
}

TEST_F(FileStoreTest, DocumentsArePrivateOnDisk) {
  // With a zero umask the kernel takes no bits away from the requested mode, so a document created
  // as 0666 would show up as 0666. The umask belongs to the whole process and is therefore put
  // back once the writes are done.
  const mode_t old_umask = ::umask(0);  // the modes must not come from the umask
  auto store = open();
  run(store->save_snapshot(snapshot_of("s1")));
  run(store->save_run_records("s2", {run_record("r1", "s2")}));
  run(store->save_loop_checkpoint("r1", checkpoint("r1")));
  run(store->save_artifacts("s2", tools::ArtifactStore::with_limits(4, 100)));
  ::umask(old_umask);
  // Directories are recognised by the trailing slash that tree adds. JSON files below
  // v1/artifacts/ are left out of the 0600 check, while the directories there are still held to
  // 0700.
  for (const auto& entry : tree(store->dir())) {
    const auto path = store->dir() / entry;
    if (entry.ends_with("/")) {
      EXPECT_EQ(mode_of(path), 0700u) << entry;
    } else if (entry.ends_with(".json") && !entry.starts_with("v1/artifacts/")) {
      EXPECT_EQ(mode_of(path), 0600u) << entry;
    }
  }
  EXPECT_EQ(mode_of(store->dir()), 0700u);
  // Proves that the loop above really met a per-session artifact directory; czI is the encoding of
  // "s2".
  EXPECT_TRUE(tree(store->dir()).contains("v1/artifacts/id_czI/"));
}

// An id that was never stored is an ordinary outcome: loads give an empty optional, and deletes
// finish without an error, so callers need not ask exists first.
TEST_F(FileStoreTest, UnknownIdsAreNoValue) {
  auto store = open();
  EXPECT_FALSE(run(store->load("x")).has_value());
  EXPECT_FALSE(run(store->load_snapshot("x")).has_value());
  EXPECT_FALSE(run(store->load_artifacts("x")).has_value());
  EXPECT_FALSE(run(store->load_trace_events("x")).has_value());
  EXPECT_FALSE(run(store->load_run_records("x")).has_value());
  EXPECT_FALSE(run(store->load_verification_reports("x")).has_value());
  EXPECT_FALSE(run(store->load_subagent_tasks("x")).has_value());
  EXPECT_FALSE(run(store->load_loop_checkpoint("x")).has_value());
  EXPECT_FALSE(run(store->load_workflow_checkpoint("x")).has_value());
  EXPECT_FALSE(run(store->exists("x")));
  EXPECT_TRUE(run(store->list()).empty());
  run(store->delete_session("x"));
  run(store->delete_loop_checkpoint("x"));
  run(store->delete_workflow_checkpoint("x"));
}

TEST_F(FileStoreTest, RecordFormThenSnapshotForm) {
  auto store = open();
  // Side records before any session document get documents of their own.
  run(store->save_run_records("s1", {run_record("r1", "s1")}));
  EXPECT_TRUE(stdfs::exists(store->encoded_path("runs", "s1")));
  // A side document alone does not make a session: existence depends on the session document, and
  // without it there is no snapshot to assemble, even though a runs document is present.
  EXPECT_FALSE(run(store->exists("s1")));
  EXPECT_FALSE(run(store->load_snapshot("s1")).has_value());

  // A record joins them: the snapshot gathers the runs, absent lists are empty.
  auto data = record("s1");
  data.model_name = "m";
  run(store->save(data));
  EXPECT_EQ(run(store->load("s1")), data);
  // In record form the snapshot is put together at load time from the session document and
  // whatever side documents exist. The stored document itself carries no lists here.
  auto snapshot = run(store->load_snapshot("s1"));
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->schema_version, 1u);
  EXPECT_EQ(snapshot->session, data);
  EXPECT_EQ(snapshot->run_records, std::vector<runs::RunRecord>{run_record("r1", "s1")});
  EXPECT_TRUE(snapshot->trace_events.empty());
  EXPECT_TRUE(snapshot->artifacts.empty());

  // Once a snapshot is stored, save keeps its lists and the old runs document is no longer read.
  auto whole = snapshot_of("s1");
  // The snapshot carries r2 while the older runs document still holds r1, so the value
  // load_run_records returns later tells which of the two sources was read.
  whole.run_records = {run_record("r2", "s1")};
  whole.trace_events = {trace_event("read")};
  run(store->save_snapshot(whole));
  data.model_name = "changed";
  // Saving a record over a snapshot must change its session part and nothing else. A plain
  // overwrite would turn the document back into a bare record, lose the trace event and bring r1
  // back into view.
  run(store->save(data));
  snapshot = run(store->load_snapshot("s1"));
  EXPECT_EQ(snapshot->session, data);
  EXPECT_EQ(snapshot->trace_events, whole.trace_events);
  EXPECT_EQ(run(store->load_run_records("s1")), whole.run_records);

  // Side saves rewrite the snapshot; an empty list stays an empty list.
  run(store->save_trace_events("s1", {}));
  // The comparison is between an optional and an empty vector, so it fails if the load gives no
  // value. Saved as empty and never saved are thus kept apart.
  EXPECT_EQ(run(store->load_trace_events("s1")), std::vector<trace::TraceEvent>{});
  auto artifacts = tools::ArtifactStore::with_limits(4, 100);
  artifacts.put({"a1", "nyx://tool-output/read/1", "read", "text", 4, 4});
  // With a snapshot stored, the artifacts go into the session document too, which the snapshot
  // load two lines below confirms.
  run(store->save_artifacts("s1", artifacts));
  EXPECT_EQ(run(store->load_artifacts("s1"))->ordered_artifacts(), artifacts.ordered_artifacts());
  EXPECT_EQ(run(store->load_snapshot("s1"))->artifacts, artifacts.ordered_artifacts());
}

// Counterpart to the snapshot case: when the session document is a bare record, artifacts go to
// artifacts.json in the session's own directory, and load_snapshot has to collect them from there.
TEST_F(FileStoreTest, RecordFormArtifactsLiveInTheirDirectory) {
  auto store = open();
  run(store->save(record("s1")));
  auto artifacts = tools::ArtifactStore::with_limits(4, 100);
  artifacts.put({"a1", "nyx://tool-output/read/1", "read", "text", 4, 4});
  run(store->save_artifacts("s1", artifacts));
  EXPECT_TRUE(stdfs::exists(store->artifact_dir("s1") / "artifacts.json"));
  EXPECT_EQ(run(store->load_artifacts("s1"))->ordered_artifacts(), artifacts.ordered_artifacts());
  EXPECT_EQ(run(store->load_snapshot("s1"))->artifacts, artifacts.ordered_artifacts());
}

TEST_F(FileStoreTest, RefusedDocumentsAndTheirMessages) {
  auto store = open();
  // A future snapshot version is refused before anything is made.
  auto future = snapshot_of("s1");
  future.schema_version = 2;
  EXPECT_EQ(error_of(store->save_snapshot(future)),
            "unsupported session snapshot schema version 2; expected 1");
  // The version check comes before any directory is made, so a refused save leaves not even v1/
  // behind.
  EXPECT_TRUE(tree(store->dir()).empty());

  const auto doc = store->encoded_path("sessions", "s1");
  stdfs::create_directories(doc.parent_path());
  tmp.write("store/v1/sessions/id_czE.json", document_text(future));
  // The reason is the same text as on saving, but a load puts the document's path in front,
  // because here the fault lies in a file on disk and not in the caller's argument.
  EXPECT_EQ(error_of(store->load("s1")), "Session snapshot is not loadable: " + doc.string() +
                                             ": unsupported session snapshot schema version 2; expected 1");

  // A record under another id's name: every read and write of that id refuses.
  tmp.write("store/v1/sessions/id_czE.json", document_text(record("other")));
  const std::string collision =
      "session file key collision: requested id \"s1\", but " + doc.string() + " contains id \"other\"";
  // Loads compare the id inside the document with the requested one. Saves do so as well before
  // replacing it, otherwise saving "s1" would silently destroy the record of "other".
  EXPECT_EQ(error_of(store->load("s1")), collision);
  EXPECT_EQ(error_of(store->load_run_records("s1")), collision);
  EXPECT_EQ(error_of(store->save(record("s1"))), collision);
  EXPECT_EQ(error_of(store->save_trace_events("s1", {})), collision);
  // The refused side save must not fall back to a separate traces document, which is where the
  // events would go if no session document were found.
  EXPECT_FALSE(stdfs::exists(store->encoded_path("traces", "s1")));
  EXPECT_TRUE(run(store->exists("s1")));  // a probe, not a read
  run(store->delete_session("s1"));       // delete reads no v1 document
  EXPECT_FALSE(stdfs::exists(doc));

  tmp.write("store/v1/runs/id_czE.json", "[{]");
  // Saving the session succeeds beside a broken runs document, since that list is not needed for
  // it. The damage surfaces in the calls that do need it: the direct load of the runs, and the
  // snapshot load that gathers them.
  run(store->save(record("s1")));
  EXPECT_TRUE(
      error_of(store->load_run_records("s1"))
          .starts_with("Failed to parse run records from " + store->encoded_path("runs", "s1").string()));
  EXPECT_TRUE(error_of(store->load_snapshot("s1")).starts_with("Failed to parse run records from "));
  tmp.write("store/v1/sessions/id_czE.json", "not json");
  EXPECT_TRUE(
      error_of(store->load("s1")).starts_with("Failed to parse session file: " + doc.string() + ": "));
}

TEST_F(FileStoreTest, ListDecodesNamesOnly) {
  auto store = open();
  run(store->save(record("abc")));
  // These names must be passed over without failing the whole listing: one lacks the id_ prefix
  // and .json suffix, and the next uses '!', which is not in the base64url alphabet. Their
  // contents play no part.
  tmp.write("store/v1/sessions/notes.txt", "x");
  tmp.write("store/v1/sessions/id_!!.json", "{}");
  tmp.write("store/v1/sessions/id_YWJ.json", "{}");            // stray bits: not canonical
  tmp.write("store/v1/sessions/id_gA.json", "{}");             // an id that is not UTF-8, named all the same
  tmp.write("store/v1/sessions/id_YWJj.json.1.2.3.tmp", "{");  // a temporary left by a crash
  // Digest names are the one kind opened: skipped when unreadable or holding another id.
  tmp.write("store/v1/sessions/" + key_file_stem(std::string(300, 'x')) + ".json", "{}");
  tmp.write("store/v1/sessions/" + key_file_stem(std::string(300, 'y')) + ".json",
            document_text(record(std::string(300, 'z'))));
  // Of the planted files just id_gA.json is listed, as the single byte 0x80, although its content
  // {} is no session. YWJ is left out because it decodes to "ab", whose canonical form is YWI;
  // accepting both would let two files claim one id.
  EXPECT_EQ(run(store->list()), (std::vector<std::string>{"abc", "\x80"}));
  EXPECT_EQ(run(store->load("abc"))->id, "abc");
}

// Whatever id the memory store keeps, the file store keeps and finds again:
// one holding NUL (it has no legacy name), bytes that are not UTF-8 (the
// document holds them as U+FFFD), ids too long to name a file, and names
// that mean something to a path.
TEST_F(FileStoreTest, EveryIdTheMemoryStoreKeepsIsKeptAndFoundAgain) {
  const std::string ids[] = {std::string("a\0b", 3),
                             std::string(1, '\0'),
                             "\xff\xfe",
                             "\xf0\x9f\x98!",
                             std::string(185, 'k'),
                             std::string(200, 'k'),
                             std::string(5000, 'k'),
                             "..",
                             "/",
                             ""};
  std::shared_ptr<SessionStore> memory = std::make_shared<MemorySessionStore>();
  std::shared_ptr<SessionStore> file = open();
  // Searches for the exact bytes of the id, so a listing that returned a replaced or shortened
  // form would count as not found.
  const auto listed = [&](SessionStore& store, const std::string& id) {
    const auto all = run(store.list());
    return std::find(all.begin(), all.end(), id) != all.end();
  };
  // The memory store runs through the same steps as a reference, so a difference in behaviour
  // shows up as a failure under one backend name. Each id starts absent and ends absent, which
  // lets both stores be reused for the next one.
  for (const auto& id : ids) {
    // Cuts the id to 40 bytes and quotes it, so that NUL, non-UTF-8 bytes and the 5000-byte id
    // stay readable in a failure message.
    SCOPED_TRACE(debug::quote(id.substr(0, 40)));
    for (auto* store : {memory.get(), file.get()}) {
      SCOPED_TRACE(store->backend_name());
      EXPECT_FALSE(run(store->exists(id)));
      EXPECT_FALSE(run(store->load(id)).has_value());
      // Deleting before the first save must succeed for odd ids too, including the one with a NUL,
      // for which there is no older name to look up.
      run(store->delete_session(id));
      run(store->save(record(id)));
      run(store->save_run_records(id, {run_record("r1", id)}));
      run(store->save_loop_checkpoint(id, checkpoint(id)));
      EXPECT_TRUE(run(store->exists(id)));
      // For ids that are not UTF-8 the document holds replacement characters, yet the loaded
      // record must equal the one saved. Reading the id back from the document alone would fail
      // here.
      EXPECT_EQ(run(store->load(id)), record(id));
      EXPECT_EQ(run(store->load_snapshot(id))->run_records.size(), 1u);
      EXPECT_TRUE(listed(*store, id));
      EXPECT_EQ(run(store->load_loop_checkpoint(id))->run_id, id);
      run(store->delete_session(id));
      // Checkpoints are keyed by run and not by session, so deleting the session leaves this one
      // in place and it needs its own delete, even though both use the same id here.
      run(store->delete_loop_checkpoint(id));
      EXPECT_FALSE(run(store->exists(id)));
      EXPECT_FALSE(run(store->load(id)).has_value());
      EXPECT_FALSE(run(store->load_run_records(id)).has_value());
      EXPECT_FALSE(run(store->load_loop_checkpoint(id)).has_value());
      EXPECT_FALSE(listed(*store, id));
    }
  }
  // Today's names stay for every id they can carry; longer ids are named by digest.
  auto& store = static_cast<FileSessionStore&>(*file);
  const std::string longest_name = store.encoded_path("sessions", std::string(185, 'k')).filename().string();
  EXPECT_EQ(longest_name, "id_" + encoding::base64url_encode(std::string(185, 'k')) + ".json");
  // 185 bytes encode to 61 groups of four characters plus three more, 247 in all; with "id_" and
  // ".json" that makes 255, the usual limit for a file name on Linux. A 186-byte id would need
  // 256, so it switches to the digest name.
  EXPECT_EQ(longest_name.size(), 255u);
  EXPECT_EQ(store.encoded_path("sessions", std::string(186, 'k')).filename().string(),
            "sha256_" + encoding::sha256_hex(std::string(186, 'k')) + ".json");
  // Artifact directories use the same stem without ".json", so here too a long id is replaced by
  // its digest.
  EXPECT_EQ(store.artifact_dir(std::string(5000, 'k')).filename().string(),
            "sha256_" + encoding::sha256_hex(std::string(5000, 'k')));
}

TEST_F(FileStoreTest, CheckpointsAreCheckedAndOutliveTheirSession) {
  auto store = open();
  // The payload names its own run, and the store refuses to file it under another key. As with an
  // unsupported snapshot version, this happens before anything is created on disk.
  EXPECT_EQ(error_of(store->save_loop_checkpoint("r1", checkpoint("r2"))),
            "loop checkpoint key mismatch: requested run \"r1\", payload belongs to \"r2\"");
  EXPECT_TRUE(tree(store->dir()).empty());
  orchestration::WorkflowCheckpoint wf;
  wf.workflow_id = "w2";
  EXPECT_EQ(error_of(store->save_workflow_checkpoint("w1", wf)),
            "workflow checkpoint key mismatch: requested workflow \"w1\", payload belongs to \"w2\"");

  run(store->save_loop_checkpoint("r1", checkpoint("r1")));
  EXPECT_EQ(run(store->load_loop_checkpoint("r1"))->run_id, "r1");
  wf.workflow_id = "w1";
  run(store->save_workflow_checkpoint("w1", wf));
  EXPECT_EQ(run(store->load_workflow_checkpoint("w1")), wf);

  // The version is checked before the key.
  tmp.write("store/v1/loop_checkpoints/id_cjM.json", document_text(checkpoint("other", 3)));
  // The planted document is wrong in two ways: it sits under the name for "r3" but belongs to
  // "other", and its version is 3. Getting the version message shows which check runs first.
  EXPECT_EQ(
      error_of(store->load_loop_checkpoint("r3")),
      "loop checkpoint for run other has schema version 3 but this build supports at most 1; refusing to "
      "resume from an incompatible future checkpoint");

  // Deleting a session removes its documents and directory, not its run's checkpoint.
  run(store->save(record("s1")));
  // One side document of each kind is written, so that the listing below can show that the delete
  // covers all of them.
  run(store->save_artifacts("s1", tools::ArtifactStore::with_limits(1, 1)));
  run(store->save_trace_events("s1", {}));
  run(store->save_verification_reports("s1", {}));
  run(store->save_run_records("s1", {}));
  run(store->save_subagent_tasks("s1", {}));
  run(store->delete_session("s1"));
  // Emptied kind directories stay, while the session's own directory below artifacts/ is gone.
  // Both loop checkpoints survive, r1 as id_cjE.json and the planted one as id_cjM.json.
  EXPECT_EQ(tree(store->dir() / "v1"),
            (std::set<std::string>{"artifacts/", "loop_checkpoints/", "loop_checkpoints/id_cjE.json",
                                   "loop_checkpoints/id_cjM.json", "runs/", "sessions/", "subagent_tasks/",
                                   "traces/", "verification/", "workflow_checkpoints/",
                                   "workflow_checkpoints/id_dzE.json"}));
  run(store->delete_loop_checkpoint("r1"));
  EXPECT_FALSE(run(store->load_loop_checkpoint("r1")).has_value());
}

TEST_F(FileStoreTest, CheckpointsRefuseAFieldGivenTwice) {
  auto store = open();
  orchestration::WorkflowCheckpoint wf;
  wf.workflow_id = "w1";
  const struct {
    std::string document;
    std::string field;
    // An awaitable can be awaited just once and each case loads twice, so the table holds
    // functions that make a new one. They also drop the differing result types. The lambdas stay
    // alive in cases while their coroutines run, which matters because captures are reached
    // through the lambda object.
    std::function<boost::asio::awaitable<void>()> load;
  } cases[] = {
      {"store/v1/loop_checkpoints/id_cjE.json", "run_id",
       [&]() -> boost::asio::awaitable<void> { co_await store->load_loop_checkpoint("r1"); }},
      {"store/v1/workflow_checkpoints/id_dzE.json", "workflow_id",
       [&]() -> boost::asio::awaitable<void> { co_await store->load_workflow_checkpoint("w1"); }},
  };
  run(store->save_loop_checkpoint("r1", checkpoint("r1")));
  run(store->save_workflow_checkpoint("w1", wf));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const std::string text = tmp.read(c.document);
    // Members of no field may come as often as they like.
    tmp.write(c.document, R"({"note": 1, "note": 2, )" + text.substr(1));
    // The repeated unknown member must not make the load fail; run would pass the error on.
    run(c.load());
    const std::string key = "\"" + c.field + "\": ";
    // Cuts out the member from its quoted name up to the next comma, for example "run_id": "r1".
    // This works because the value contains no comma and another member follows it.
    const auto at = text.find(key);
    const auto end = text.find(',', at);
    // Puts the copy in front of the original members: substr(1) drops the old opening brace,
    // giving {"run_id": "r1", followed by the untouched rest. Both copies hold the same value, so
    // the refusal is about the repetition and not about a conflict.
    tmp.write(c.document, "{" + text.substr(at, end - at) + ", " + text.substr(1));
    const std::string error = error_of(c.load());
    EXPECT_TRUE(error.ends_with(": duplicate field `" + c.field + "`")) << error;
    EXPECT_TRUE(error.starts_with("Failed to parse ")) << error;
  }
}

TEST_F(FileStoreTest, OpeningRemovesTemporariesOfGoneWriters) {
  const pid_t gone = nyx::testing::exited_process_pid();
  const std::set<std::string> stale = {
      "v1/sessions/" + fs::temp_file_name("id_czE.json", 1, gone, 0),
      "v1/runs/" + fs::temp_file_name("id_czE.json", 1, gone, 1),
      "v1/loop_checkpoints/" + fs::temp_file_name("id_cjE.json", 1, gone, 2),
      "v1/workflow_checkpoints/" + fs::temp_file_name("id_dzE.json", 1, gone, 3),
  };
  // A write of this process may be under way.
  const std::string live = "v1/sessions/" + fs::temp_file_name("id_czI.json", 1, ::getpid(), 4);
  // The files are planted before the store is opened, because the clean-up takes place during
  // opening. Their names carry the pid of the writer, which is how a leftover of an exited process
  // is told from a write in progress.
  for (const auto& name : stale) tmp.write("store/" + name, "{");
  tmp.write("store/" + live, "{");
  auto store = open();
  // The directories stay although the sweep emptied three of them, and the temporary bearing this
  // process's pid is kept.
  EXPECT_EQ(tree(store->dir()), (std::set<std::string>{"v1/", "v1/loop_checkpoints/", "v1/runs/",
                                                       "v1/sessions/", live, "v1/workflow_checkpoints/"}));
}

TEST_F(FileStoreTest, SizeLimitHoldsBothWays) {
  auto probe = document_text(record("s1"));
  // A limit of exactly the record's size: that record is written and read, one byte more is not.
  auto store = open({.max_document_bytes = probe.size()});
  run(store->save(record("s1")));
  EXPECT_EQ(run(store->load("s1")), record("s1"));
  auto bigger = record("s1");
  bigger.model_name = "m";
  const auto size = document_text(bigger).size();
  // The message gives the size of the serialized document, not of the record in memory, so the
  // expected number comes from document_text.
  EXPECT_EQ(error_of(store->save(bigger)), "Refusing to write session s1: " + std::to_string(size) +
                                               " bytes exceeds the " + std::to_string(probe.size()) +
                                               " byte limit");
  EXPECT_EQ(run(store->load("s1")), record("s1"));  // the old document stays
  // The listing also shows that the refused write left no temporary file next to the old document.
  EXPECT_EQ(tree(store->dir() / "v1" / "sessions"), std::set<std::string>{"id_czE.json"});

  // A document that grew past the limit is refused before reading it.
  const auto doc = store->encoded_path("sessions", "s1");
  // Writes past the store, as its own save would refuse this size. The limit therefore has to be
  // checked again on reading.
  tmp.write("store/v1/sessions/id_czE.json", document_text(bigger));
  EXPECT_EQ(error_of(store->load("s1")), "Refusing to read session file from " + doc.string() + ": " +
                                             std::to_string(size) + " bytes exceeds the " +
                                             std::to_string(probe.size()) + " byte limit");
}

TEST_F(FileStoreTest, DefaultLimitRefusesAnOversizedFileWithoutReadingIt) {
  auto store = open();
  const auto doc = store->encoded_path("sessions", "s1");
  stdfs::create_directories(doc.parent_path());
  // Sparse: one byte above 256 MiB costs no disk and no memory.
  const int fd = ::open(doc.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // Extending an empty file with ftruncate sets its length without writing data, so the reported
  // size is 268435457 while no blocks are filled. Since the content is not JSON, a parse error
  // instead of the size message would mean the file had been read.
  ASSERT_EQ(::ftruncate(fd, kMaxJsonDocumentBytes + 1), 0);
  ::close(fd);
  EXPECT_EQ(error_of(store->load("s1")), "Refusing to read session file from " + doc.string() +
                                             ": 268435457 bytes exceeds the 268435456 byte limit");
}

TEST_F(FileStoreTest, HealthCheckLeavesNoProbe) {
  auto store = open();
  run(store->health_check());
  EXPECT_TRUE(tree(store->dir()).empty());
  // Permission bits do not stop root from writing, so the failure wanted below could not be
  // provoked. The part above has already run by then.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  stdfs::permissions(store->dir(), stdfs::perms::owner_read | stdfs::perms::owner_exec);
  const std::string error = error_of(store->health_check());
  // Gives the owner write access back, without which nothing could be created in or removed from
  // the directory afterwards.
  stdfs::permissions(store->dir(), stdfs::perms::owner_all);
  EXPECT_TRUE(error.starts_with("Store directory not writable: " + store->dir().string() + ": ")) << error;
}

// Starts both operations before waiting for either, so that they can overlap. Awaiting a and then
// b directly would run them one after the other and the races below would never occur.
boost::asio::awaitable<void> both(boost::asio::awaitable<void> a, boost::asio::awaitable<void> b) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto first = async::spawn(ex, std::move(a));
  auto second = async::spawn(ex, std::move(b));
  co_await first.join();
  co_await second.join();
}

TEST_F(FileStoreTest, ConcurrentSideSavesOfOneSnapshotKeepBoth) {
  auto store = open();
  // Each round starts from a snapshot with neither list; both saves read it
  // and rewrite it whole, so without one lock across the read and the write
  // the later write drops the earlier list.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    run(store->save_snapshot(snapshot_of("s1")));
    run(both(store->save_trace_events("s1", {trace_event("t")}),
             store->save_run_records("s1", {run_record("r", "s1")})));
    // A lost update would show here as one list of size 0. Twenty rounds are used because a single
    // one might happen to run in a harmless order.
    const auto snapshot = run(store->load_snapshot("s1"));
    ASSERT_EQ(snapshot->trace_events.size(), 1u);
    ASSERT_EQ(snapshot->run_records.size(), 1u);
  }
}

TEST_F(FileStoreTest, RacingWritesOfOneKeyLeaveOneWholeDocument) {
  auto store = open();
  auto a = record("s1");
  // The two records differ greatly in length, so a short write landing on a longer document, or a
  // half-written long one, would not compare equal to either.
  a.model_name = std::string(100'000, 'a');
  auto b = record("s1");
  b.model_name = "b";
  for (int round = 0; round < 10; ++round) run(both(store->save(a), store->save(b)));
  // Which writer wins is left open; the requirement is that the result is entirely a or entirely
  // b, and that the losing write leaves no temporary file in the directory.
  const auto loaded = run(store->load("s1"));
  EXPECT_TRUE(loaded == a || loaded == b);
  EXPECT_EQ(tree(store->dir() / "v1" / "sessions"), std::set<std::string>{"id_czE.json"});
}

}  // namespace
}  // namespace nyx::store
