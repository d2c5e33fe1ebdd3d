// The older flat layout: read, listed and deleted, never written, and a
// legacy document is only used for the session it holds.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "core/store/file_store_test_fixture.hpp"
#include "core/store/json_document.hpp"
#include "core/store/legacy_layout.hpp"

namespace nyx::store {
namespace {

namespace stdfs = std::filesystem;

// Slashes of both kinds become "_" first, then each ".." pair, taken left to right without
// overlap, becomes one "_". So "a...b" loses its first two dots and keeps the third, giving
// "a_.b", while "...." holds two pairs and gives "__". The mapping is many to one, which is why
// the other tests check whose document a file holds.
TEST(LegacySafeId, SlashesThenDoubleDots) {
  const std::pair<std::string, std::string> cases[] = {{"a/b", "a_b"},    {"a\\b", "a_b"}, {"../x", "__x"},
                                                       {"a...b", "a_.b"}, {"....", "__"},  {"abc", "abc"}};
  for (const auto& [key, name] : cases) EXPECT_EQ(legacy_safe_id(key), name) << key;
  const stdfs::path dir = "/s";
  // An empty subdirectory puts the session document at the store root. Artifacts are a directory
  // per session, so that path gets no ".json".
  EXPECT_EQ(legacy_path(dir, "", "a/b"), stdfs::path("/s/a_b.json"));
  EXPECT_EQ(legacy_path(dir, "runs", "a/b"), stdfs::path("/s/runs/a_b.json"));
  EXPECT_EQ(legacy_path(dir, "artifacts", "a/b"), stdfs::path("/s/artifacts/a_b"));
  // These names would stand for the whole legacy tree, not one session.
  for (const char* key : {"", "."}) {
    // For artifacts, "" and "." would resolve to the artifacts directory itself, and deleting one
    // session would remove everyone's. ".." needs no such refusal because the pair rule already
    // turns it into "_".
    EXPECT_EQ(legacy_path(dir, "artifacts", key), std::nullopt) << key;
    EXPECT_EQ(legacy_path(dir, "", key), std::nullopt) << key;
  }
}

class FileStoreLegacyTest : public FileStoreTest {
 protected:
  // Writes straight to disk under the directory open() uses, since the store itself will not
  // produce this layout.
  void legacy(const std::string& relative, const std::string& text) { tmp.write("store/" + relative, text); }
  // A runs document is an array of records; this one holds a single run "r1" that names the given
  // session.
  static std::string runs_of(const std::string& session) {
    return document_text(std::vector<runs::RunRecord>{run_record("r1", session)});
  }
};

TEST_F(FileStoreLegacyTest, LegacySessionIsReadListedAndMovesToV1OnSave) {
  auto store = open();
  legacy("abc.json", document_text(record("abc")));
  legacy("runs/abc.json", runs_of("abc"));
  EXPECT_EQ(run(store->load("abc")), record("abc"));
  EXPECT_EQ(run(store->load_run_records("abc"))->size(), 1u);
  EXPECT_TRUE(run(store->exists("abc")));
  EXPECT_EQ(run(store->list()), std::vector<std::string>{"abc"});
  // The snapshot gathers the session and its runs from two separate legacy files.
  EXPECT_EQ(run(store->load_snapshot("abc"))->run_records.size(), 1u);

  auto changed = record("abc");
  changed.model_name = "new";
  run(store->save(changed));
  // The legacy file still holds the record without a model name, so getting "new" back shows that
  // the v1 document takes precedence once it exists.
  EXPECT_EQ(run(store->load("abc")), changed);
  EXPECT_TRUE(stdfs::exists(tmp / "store/abc.json"));  // never written, still there
  // Deletion has to clear both layouts: if abc.json stayed behind, the session would come back
  // through the legacy fallback.
  run(store->delete_session("abc"));
  EXPECT_FALSE(stdfs::exists(tmp / "store/abc.json"));
  EXPECT_FALSE(stdfs::exists(tmp / "store/runs/abc.json"));
  EXPECT_FALSE(stdfs::exists(store->encoded_path("sessions", "abc")));
  EXPECT_TRUE(run(store->list()).empty());
}

TEST_F(FileStoreLegacyTest, SharedLegacyNameServesOnlyItsOwnSession) {
  auto store = open();
  // "a/b" and "a_b" share the legacy name a_b; the document holds a_b.
  legacy("a_b.json", document_text(record("a_b")));
  legacy("runs/a_b.json", runs_of("a_b"));
  legacy("artifacts/a_b/artifacts.json", R"({"artifacts": []})");
  const std::string collision = "session file key collision: requested id \"a/b\", but " +
                                (store->dir() / "a_b.json").string() + " contains id \"a_b\"";
  // Existence is answered with a plain false, while loading and saving under the same key fail
  // with the collision error.
  EXPECT_FALSE(run(store->exists("a/b")));
  EXPECT_EQ(error_of(store->load("a/b")), collision);
  EXPECT_EQ(error_of(store->load_run_records("a/b")), collision);
  EXPECT_EQ(error_of(store->save(record("a/b"))), collision);
  // Deleting "a/b" succeeds but leaves the session, runs and artifacts of "a_b" alone, because the
  // session document names another owner.
  run(store->delete_session("a/b"));
  EXPECT_TRUE(stdfs::exists(tmp / "store/a_b.json"));
  EXPECT_TRUE(stdfs::exists(tmp / "store/runs/a_b.json"));
  EXPECT_TRUE(stdfs::exists(tmp / "store/artifacts/a_b"));
  EXPECT_TRUE(run(store->exists("a_b")));
  EXPECT_EQ(run(store->load_run_records("a_b"))->size(), 1u);
  EXPECT_TRUE(run(store->load_artifacts("a_b")).has_value());

  // A snapshot of a/b is written without reading; from then on a/b is its own.
  run(store->save_snapshot(snapshot_of("a/b")));
  // An empty list rather than no value or a collision: "a/b" now has its own v1 session, so the
  // runs stored under the shared legacy name are no longer consulted for it.
  EXPECT_EQ(run(store->load_run_records("a/b")), std::vector<runs::RunRecord>{});
  run(store->delete_session("a/b"));
  EXPECT_TRUE(stdfs::exists(tmp / "store/a_b.json"));
  EXPECT_EQ(run(store->list()), std::vector<std::string>{"a_b"});
}

// The records inside runs/x.json do name session "x", but that is not enough: a side document
// counts only when the legacy session document beside it exists.
TEST_F(FileStoreLegacyTest, SideDocumentWithoutItsSessionIsNeverRead) {
  auto store = open();
  legacy("runs/x.json", runs_of("x"));
  EXPECT_FALSE(run(store->load_run_records("x")).has_value());
  EXPECT_FALSE(run(store->exists("x")));
}

TEST_F(FileStoreLegacyTest, UnreadableLegacyDocumentIsSkippedByListOnly) {
  auto capture = std::make_shared<log::CaptureSink>();
  // The sink is global to the process, so it is detached again right after listing; the shared
  // pointer keeps the captured events readable afterwards.
  log::set_sink(capture);
  auto store = open();
  legacy("broken.json", "not json");
  legacy("abc.json", document_text(record("abc")));
  // This one lands in the v1 layout, so the listing below has to merge both layouts.
  run(store->save(record("v")));
  EXPECT_EQ(run(store->list()), (std::vector<std::string>{"abc", "v"}));
  log::set_sink(nullptr);
  const auto events = capture->events();
  const auto warned = std::count_if(events.begin(), events.end(), [](const auto& e) {
    return e.message == "Skipping unreadable legacy session while listing";
  });
  EXPECT_EQ(warned, 1);
  // Asking about one session must parse its legacy document to learn the owner, so the failure
  // surfaces here instead of being read as "absent".
  EXPECT_TRUE(error_of(store->exists("broken")).starts_with("Failed to parse session file: "));
}

TEST_F(FileStoreLegacyTest, LegacyCheckpointsAreKeyChecked) {
  auto store = open();
  legacy("loop_checkpoints/r1.json", document_text(checkpoint("r1")));
  // Checkpoints need no session document beside them; the run id inside the payload is what gets
  // compared with the requested key.
  EXPECT_EQ(run(store->load_loop_checkpoint("r1"))->run_id, "r1");
  run(store->delete_loop_checkpoint("r1"));
  EXPECT_FALSE(stdfs::exists(tmp / "store/loop_checkpoints/r1.json"));
  // A key that is not UTF-8: the document holds it as U+FFFD, still its own.
  legacy("loop_checkpoints/\xff\xfe.json", document_text(checkpoint("\xff\xfe")));
  // The returned id is the raw requested key, not the replacement characters stored in the
  // document.
  EXPECT_EQ(run(store->load_loop_checkpoint("\xff\xfe"))->run_id, "\xff\xfe");
  run(store->delete_loop_checkpoint("\xff\xfe"));
  EXPECT_FALSE(stdfs::exists(tmp / "store/loop_checkpoints/\xff\xfe.json"));

  // The file name says r1 but the payload says r2, so neither loading nor deleting may use it.
  legacy("loop_checkpoints/r1.json", document_text(checkpoint("r2")));
  const std::string mismatch =
      "loop checkpoint key mismatch: requested run \"r1\", payload belongs to \"r2\"";
  EXPECT_EQ(error_of(store->load_loop_checkpoint("r1")), mismatch);
  EXPECT_EQ(error_of(store->delete_loop_checkpoint("r1")), mismatch);
  // The second attempt gives the same error because a refused delete leaves the file in place.
  EXPECT_EQ(error_of(store->delete_loop_checkpoint("r1")), mismatch);
  EXPECT_TRUE(stdfs::exists(tmp / "store/loop_checkpoints/r1.json"));
}

TEST_F(FileStoreLegacyTest, DotAndEmptyKeysTouchNoLegacyTree) {
  auto store = open();
  // Legacy documents that hold the ids "." and "" under the names they would get.
  legacy("..json", document_text(record(".")));
  legacy(".json", document_text(record("")));
  legacy("artifacts/other/artifacts.json", R"({"artifacts": []})");
  legacy("runs/other.json", runs_of("other"));
  legacy("other.json", document_text(record("other")));
  for (const char* key : {".", ""}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(run(store->exists(key)));
    EXPECT_FALSE(run(store->load(key)).has_value());
    EXPECT_FALSE(run(store->load_artifacts(key)).has_value());
    // Saving still works for these keys and goes to v1 only, so the delete that follows has a real
    // session to remove without reaching into the legacy directories.
    run(store->save(record(key)));
    run(store->delete_session(key));
  }
  EXPECT_TRUE(stdfs::exists(tmp / "store/artifacts/other/artifacts.json"));
  EXPECT_TRUE(stdfs::exists(tmp / "store/runs/other.json"));
  EXPECT_TRUE(stdfs::exists(tmp / "store/..json"));
  // Both odd legacy files are valid documents, yet the listing leaves them out; "other" and its
  // runs come through untouched.
  EXPECT_EQ(run(store->list()), std::vector<std::string>{"other"});
  EXPECT_EQ(run(store->load_run_records("other"))->size(), 1u);
}

}  // namespace
}  // namespace nyx::store
