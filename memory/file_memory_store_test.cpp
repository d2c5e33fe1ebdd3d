/*
 * Runs the store against a real directory and checks both what it returns and what it leaves on
 * disk. The fixture supplies the directory, a clock that the tests move by hand, and helpers to
 * build items and wait for coroutines. Some tests put files in place or remove them behind the
 * store's back to imitate crashes, hand edits and failing reads. Expected counts and orders follow
 * from the order of the calls within a test, so inserting a call can change later results.
 */
#include "memory/file_memory_store.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/fs/temp_file_name.hpp"
#include "memory/store_test_fixture.hpp"
#include "testing/exited_process.hpp"

namespace nyx::memory {
namespace {

using Strings = std::vector<std::string>;

// Keeps the order, so a comparison checks ranking as well as membership.
Strings ids_of(const std::vector<MemoryItem>& items) {
  Strings ids;
  for (const auto& i : items) ids.push_back(i.id);
  return ids;
}

TEST(SafeId, Table) {
  EXPECT_EQ(FileMemoryStore::safe_id("a/b\\c"), "a_b_c");
  // The slash goes first, giving ".._x", and then the two dots become one more "_".
  EXPECT_EQ(FileMemoryStore::safe_id("../x"), "__x");
  // Of three dots, the left two are replaced and the third stays.
  EXPECT_EQ(FileMemoryStore::safe_id("a...b"), "a_.b");
  EXPECT_EQ(FileMemoryStore::safe_id("1b4e28ba-2fa1-41d2-883f-0016d3cca427"),
            "1b4e28ba-2fa1-41d2-883f-0016d3cca427");
}

TEST_F(StoreTest, LayoutIndexCompactItemsPrettyNoIndexBeforeFirstWrite) {
  auto store = open();
  EXPECT_TRUE(std::filesystem::is_directory(dir / "items"));
  EXPECT_FALSE(std::filesystem::exists(dir / "index.json"));
  // A missing index counts as zero and is not created by the question.
  EXPECT_EQ(run(store->count()), 0u);

  auto a = MemoryItem::create("first memory", dates.now());
  run(store->store(a));
  EXPECT_EQ(store->item_path(a.id), dir / "items" / (a.id + ".json"));
  // The exact bytes are compared, so a change in field order or spacing fails here. The row
  // carries content_lower and no access data.
  EXPECT_EQ(read(dir / "index.json"), R"([{"id":")" + a.id +
                                          R"(","content_lower":"first memory","tags":[],"importance":0.5,)"
                                          R"("timestamp":"2025-03-01T12:00:00Z","memory_type":"episodic"}])");
  // The item file is the opposite: access fields are present and the lower-cased content is not.
  EXPECT_EQ(read(store->item_path(a.id)),
            "{\n  \"id\": \"" + a.id +
                "\",\n  \"content\": \"first memory\",\n"
                "  \"timestamp\": \"2025-03-01T12:00:00Z\",\n  \"importance\": 0.5,\n"
                "  \"tags\": [],\n  \"memory_type\": \"episodic\",\n"
                "  \"metadata\": {},\n  \"access_count\": 0,\n"
                "  \"last_accessed\": null\n}");
  EXPECT_EQ(run(store->count()), 1u);
}

TEST_F(StoreTest, RetrieveCountsAccessWithoutTouchingTheIndex) {
  auto store = open();
  // Retrieving an unknown id returns nothing, and the next line shows that it writes no index
  // either.
  EXPECT_FALSE(run(store->retrieve("nope")));
  EXPECT_FALSE(std::filesystem::exists(dir / "index.json"));
  run(store->store(item("a", "alpha")));
  const std::string index = read(dir / "index.json");
  // Moves the clock one day, so last_accessed must be 86400 seconds after the start and cannot be
  // the creation time.
  advance_days(1);
  run(store->retrieve("a"));
  auto again = run(store->retrieve("a"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->access_count, 2u);
  EXPECT_EQ(again->last_accessed, (time::Timestamp{kStart.seconds + 86400, 0}));
  // Still 2: this way of loading does not count.
  EXPECT_EQ(run(store->load_item_without_access("a"))->access_count, 2u);
  EXPECT_EQ(read(dir / "index.json"), index);
}

TEST_F(StoreTest, DeleteAndClear) {
  auto store = open();
  for (auto id : {"a", "b", "c", "x_y"}) run(store->store(item(id, std::string("content of ") + id)));
  // Deleting an unknown id is not an error.
  run(store->delete_item("missing"));
  run(store->delete_item("b"));
  auto rows = run(store->current_index());
  // Of four items a, c and x_y remain, in the order they were stored.
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "a");
  EXPECT_EQ(rows[1].id, "c");
  EXPECT_FALSE(std::filesystem::exists(dir / "items/b.json"));
  // A raw id removes the row of its safe form as well as the file.
  run(store->delete_item("x/y"));
  EXPECT_EQ(run(store->count()), 2u);

  // Both names lack the ".json" ending, so the clear has to leave them.
  tmp.write("mem/items/c.json.leftover.tmp", "partial");
  tmp.write("mem/items/notes.txt", "keep me");
  run(store->clear());
  EXPECT_EQ(item_files(), (std::set<std::string>{"c.json.leftover.tmp", "notes.txt"}));
  EXPECT_EQ(read(dir / "index.json"), "[]");
}

TEST_F(StoreTest, DeleteAndClearFailWithTheFileSystemErrorItself) {
  auto store = open();
  run(store->store(item("a", "alpha")));
  // A non-empty directory in place of the item file cannot be unlinked.
  std::filesystem::remove(dir / "items/a.json");
  tmp.write("mem/items/a.json/inner", "x");
  try {
    run(store->delete_item("a"));
    ADD_FAILURE() << "delete succeeded";
  } catch (const Error& e) {
    // The bare system error, with no context in front; the number is the Linux one for EISDIR.
    EXPECT_STREQ(e.what(), "Is a directory (os error 21)");
  }
  // The failed unlink comes before any change to the index, so the row is still there.
  EXPECT_EQ(run(store->count()), 1u);
  std::filesystem::remove_all(dir / "items");
  try {
    run(store->clear());
    ADD_FAILURE() << "clear succeeded";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
  }
  // Listing the missing directory fails first, so the index keeps its row.
  EXPECT_EQ(run(store->count()), 1u);
}

// Host-chosen ids that differ only in "/", "\\", "_" or ".." share one file.
TEST_F(StoreTest, AnIdWhoseFileAnotherItemHoldsIsRefused) {
  auto store = open();
  run(store->store(item("a_b", "the first memory of a kind")));
  // Both spellings map to "a_b" and must be refused, leaving the first item as it was.
  for (const char* other : {"a/b", "a\\b"}) {
    try {
      run(store->store(item(other, "a different memory entirely")));
      ADD_FAILURE() << other << " replaced a_b";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), fmt::format("Cannot store memory '{}': its file name 'a_b' is already held by "
                                         "memory 'a_b'",
                                         other));
    }
  }
  EXPECT_EQ(run(store->load_item_without_access("a_b"))->content, "the first memory of a kind");
  EXPECT_EQ(run(store->count()), 1u);
  // An item file without its row holds the name too.
  tmp.write("mem/items/x_.json", read(dir / "items/a_b.json"));
  // "x.." becomes "x_", whose file was put there by hand without a row.
  EXPECT_THROW(run(store->store(item("x..", "yet another memory"))), Error);
  // A free name is taken as before, by its safe form.
  EXPECT_EQ(run(store->store_and_return(item("c/d", "one more memory"))).id, "c_d");
  // Here the id equals its safe form, so the held file is its own and the store is an update.
  EXPECT_EQ(run(store->store_and_return(item("c_d", "one more memory, changed"))).id, "c_d");
}

TEST_F(StoreTest, OpeningRemovesTemporariesOfWritersThatAreGone) {
  // A process id that no longer runs marks a temporary as abandoned.
  const pid_t gone = nyx::testing::exited_process_pid();
  run(open()->store(item("a", "alpha")));
  const std::string index_left = fs::temp_file_name("index.json", 1, gone, 0);
  const std::string item_left = fs::temp_file_name("a.json", 1, gone, 0);
  // Named after the running test process, so its writer still counts as alive and the file must
  // survive.
  const std::string live = fs::temp_file_name("a.json", 1, ::getpid(), 0);
  tmp.write("mem/" + index_left, "[");
  tmp.write("mem/items/" + item_left, "{");
  tmp.write("mem/items/" + live, "{");
  tmp.write("mem/notes.1.2.3.tmp", "not the store's");
  // Only opening cleans up; the store opened earlier is not involved.
  open();
  EXPECT_FALSE(std::filesystem::exists(dir / index_left));
  EXPECT_EQ(item_files(), (std::set<std::string>{"a.json", live}));
  EXPECT_TRUE(std::filesystem::exists(dir / "notes.1.2.3.tmp"));
}

TEST_F(StoreTest, CountFollowsTheIndexFileAndFallsBackToTheCache) {
  auto store = open();
  run(store->store(item("a", "alpha")));
  run(store->store(item("b", "beta")));
  // Unreadable (a directory in its place): reads answer from the cache and
  // writes fail instead of replacing what they could not read.
  std::filesystem::rename(dir / "index.json", dir / "saved.json");
  std::filesystem::create_directory(dir / "index.json");
  // The file cannot be read, so the two rows come from the cache.
  EXPECT_EQ(run(store->count()), 2u);
  try {
    run(store->store(item("c", "gamma")));
    ADD_FAILURE() << "store over an unreadable index succeeded";
  } catch (const Error& e) {
    EXPECT_TRUE(e.message().starts_with("Failed to read memory index: ")) << e.what();
  }
  EXPECT_THROW(run(store->delete_item("a")), Error);
  std::filesystem::remove(dir / "index.json");
  // A missing index is different from an unreadable one: it reads as empty, and the cache is not
  // used.
  EXPECT_EQ(run(store->count()), 0u);
  std::filesystem::rename(dir / "saved.json", dir / "index.json");
  // The restored file is read afresh, although the previous count found nothing.
  EXPECT_EQ(run(store->count()), 2u);
}

// Directories as a person or an older version might leave them.
TEST_F(StoreTest, HandWrittenFixtures) {
  const std::string item_a =
      R"({"id":"a","content":"Alpha memory","timestamp":"2025-01-01T00:00:00Z","importance":0.5,"tags":[],)"
      R"("memory_type":"episodic","metadata":{},"access_count":0,"last_accessed":null})";
  const std::string row = [](std::string id) {
    return R"({"id":")" + id +
           R"(","content_lower":"alpha memory","tags":[],"importance":0.5,)"
           R"("timestamp":"2025-01-01T00:00:00Z","memory_type":"episodic"})";
  }("a");
  {
    SCOPED_TRACE("corrupt index: kept aside, nothing lost");
    // The first row is valid and the second lacks its other fields, which is enough to make the
    // whole index invalid.
    tmp.write("mem/index.json", "[" + row + ",{\"id\":\"broken\"}]");
    tmp.write("mem/items/a.json", item_a);
    auto store = open();
    EXPECT_EQ(run(store->count()), 0u);
    // Counting left the invalid file in place. This write is what moves it aside.
    run(store->store(item("b", "beta")));
    std::string aside;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with("index.json.invalid-")) aside = e.path();
    }
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(read(aside), "[" + row + ",{\"id\":\"broken\"}]");
    // The new index starts from nothing, so it holds only b.
    EXPECT_EQ(run(store->count()), 1u);
    // Retrieval goes by the item's file name and does not consult the index, so "a" can be read
    // without a row.
    EXPECT_EQ(run(store->retrieve("a"))->content, "Alpha memory");
    std::filesystem::remove_all(dir);
  }
  {
    SCOPED_TRACE("rows and items with a member of no field given twice: read as they are");
    std::string noted = row;
    // Position 1 is just after the opening brace, so the unknown member comes first in the object.
    noted.insert(1, R"("note":1,"note":{"x":[]},)");
    tmp.write("mem/index.json", "[" + noted + "]");
    std::string noted_item = item_a;
    noted_item.insert(1, R"("note":1,"note":2,)");
    tmp.write("mem/items/a.json", noted_item);
    auto store = open();
    EXPECT_EQ(run(store->count()), 1u);
    // A write would have moved an invalid index aside, so it proves that the file was accepted, as
    // the loop below confirms.
    run(store->store(item("b", "beta")));
    EXPECT_EQ(run(store->count()), 2u);
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      EXPECT_FALSE(e.path().filename().string().starts_with("index.json.invalid-")) << e.path();
    }
    EXPECT_EQ(run(store->retrieve("a"))->content, "Alpha memory");
    // A field given twice still refuses the row, and with it the index.
    std::string twice = row;
    twice.insert(1, R"("importance":0.5,)");
    tmp.write("mem/index.json", "[" + twice + "]");
    EXPECT_EQ(run(store->count()), 0u);
    std::filesystem::remove_all(dir);
  }
  {
    SCOPED_TRACE("a row whose item file is missing");
    tmp.write(
        "mem/index.json", "[" + row + "," + [&] {
          std::string gone = row;
          // The first quoted "a" in the row is the value of its id, three characters with the
          // quotes.
          gone.replace(gone.find("\"a\""), 3, "\"gone\"");
          return gone;
        }() + "]");
    tmp.write("mem/items/a.json", item_a);
    auto store = open();
    // Two rows are counted although only one has a file.
    EXPECT_EQ(run(store->count()), 2u);
    EXPECT_FALSE(run(store->retrieve("gone")));
    // Both rows match the query, and the one without a file is dropped while loading.
    EXPECT_EQ(ids_of(run(store->search("alpha", 5))), Strings{"a"});
    std::filesystem::remove_all(dir);
  }
  {
    SCOPED_TRACE("an item without metadata");
    tmp.write("mem/index.json", "[" + row + "]");
    std::string no_meta = item_a;
    // The 14 characters are the member with its comma, so the rest stays valid JSON.
    no_meta.replace(no_meta.find(R"("metadata":{},)"), 14, "");
    tmp.write("mem/items/a.json", no_meta);
    auto store = open();
    try {
      run(store->retrieve("a"));
      ADD_FAILURE() << "an item without metadata was read";
    } catch (const std::exception& e) {
      // The parser's message arrives with no path or id added.
      EXPECT_STREQ(e.what(), "missing field `metadata`");
    }
    // One unreadable item fails the whole search and is not skipped as a missing one would be.
    EXPECT_THROW(run(store->search("alpha", 1)), std::exception);
  }
}

TEST_F(StoreTest, SearchRanking) {
  auto store = open();
  run(store->store(item("old-important", "deploy the service with helm", 0.9f)));
  // Sixty days separate the first item from the other three, which all share one timestamp.
  advance_days(60);
  run(store->store(item("plain", "deploy notes", 0.5f)));
  auto tagged = item("tagged", "unrelated text", 0.5f);
  tagged.tags = {"Deploy"};
  run(store->store(tagged));
  auto work = item("work", "scratch", 0.1f);
  work.memory_type = MemoryType::Working;
  run(store->store(work));

  // Terms in a tag (0.55) outweigh terms in the content (0.35); the matched
  // fraction and the relevance come on top.
  EXPECT_EQ(ids_of(run(store->search("deploy helm", 10))), (Strings{"old-important", "tagged", "plain"}));
  // The content is "scratch" and there are no tags, so only the memory type can have matched.
  EXPECT_EQ(ids_of(run(store->search("work", 10))), Strings{"work"});
  // Blank query: relevance alone; the two equal rows keep index order.
  EXPECT_EQ(ids_of(run(store->search("  ", 2))), (Strings{"old-important", "plain"}));
  EXPECT_TRUE(run(store->search("deploy", 0)).empty());
  // Tags compare exactly in search_by_tags.
  EXPECT_TRUE(run(store->search_by_tags({"deploy"}, 5)).empty());
  EXPECT_EQ(ids_of(run(store->search_by_tags({"Deploy"}, 5))), Strings{"tagged"});
  // Three items share the newest timestamp, so index order decides which two are returned.
  EXPECT_EQ(ids_of(run(store->get_recent(2))), (Strings{"plain", "tagged"}));
  EXPECT_EQ(ids_of(run(store->get_important(0.5f, 10))), (Strings{"old-important", "plain", "tagged"}));
  EXPECT_EQ(ids_of(run(store->get_important(0.0f, 10))).size(), 4u);
  // Each returned item had its access counted once per call.
  EXPECT_EQ(run(store->load_item_without_access("tagged"))->access_count, 5u);
  // Four calls: the first search, the blank one and both get_important calls.
  EXPECT_EQ(run(store->load_item_without_access("old-important"))->access_count, 4u);
}

TEST_F(StoreTest, EqualScoresComeNewestFirst) {
  auto store = open();
  // Stored first, so index order alone would put it first; only the timestamp comparison can give
  // the expected result.
  run(store->store(item("older", "same words here")));
  auto newer = item("newer", "same words here too");
  newer.timestamp.nanos = 1;  // one nanosecond later: same whole-second age, same score
  run(store->store(newer));
  EXPECT_EQ(ids_of(run(store->search("same", 5))), (Strings{"newer", "older"}));
}

TEST_F(StoreTest, StoringDuplicatesMerges) {
  auto store = open();
  run(store->store(item("a", "Always run the full test suite before pushing.")));
  run(store->store(item("b", "unrelated")));
  // Same id, no earlier match: replaced in place, no bookkeeping.
  auto b2 = item("b", "unrelated again");
  EXPECT_EQ(run(store->store_and_return(b2)).content, "unrelated again");
  EXPECT_FALSE(run(store->load_item_without_access("b"))->metadata.contains("duplicate_count"));
  // Same fingerprint (case and punctuation): merged into "a", whose row moves last.
  auto merged =
      run(store->store_and_return(item("c", "always RUN the full test-suite, before pushing", 0.7f)));
  // The older id survives while the content is that of the incoming item.
  EXPECT_EQ(merged.id, "a");
  EXPECT_EQ(merged.content, "always RUN the full test-suite, before pushing");
  EXPECT_EQ(merged.metadata.at("duplicate_count"), "1");
  EXPECT_EQ(merged.metadata.at("duplicate_ids"), "c");
  auto rows = run(store->current_index());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "b");
  EXPECT_EQ(rows[1].id, "a");
  EXPECT_EQ(rows[1].importance, 0.7f);
  // No c.json: the incoming item lives on only inside "a".
  EXPECT_EQ(item_files(), (std::set<std::string>{"a.json", "b.json"}));

  // Near duplicate of an older row while a row with its own id exists: the
  // merge goes to the older one and the own row and file go.
  const std::string words =
      "configure nginx proxy cache headers gzip compression upstream keepalive timeouts "
      "buffers logging metrics ";
  // The two texts have 14 terms each and share 13, so the similarity is 13 / 15 = 0.867, just
  // above the limit of 0.86. With one shared term fewer it would be 12 / 14 = 0.857 and they would
  // stay apart.
  run(store->store(item("n1", words + "tracing")));
  run(store->store(item("n2", "something else entirely")));
  auto m = run(store->store_and_return(item("n2", words + "tracer")));
  EXPECT_EQ(m.id, "n1");
  EXPECT_EQ(item_files(), (std::set<std::string>{"a.json", "b.json", "n1.json"}));
  // The rows are b, a and n1.
  EXPECT_EQ(run(store->count()), 3u);
  // Ids from outside are stored under their safe form.
  EXPECT_EQ(run(store->store_and_return(item("../evil", "path id"))).id, "__evil");
}

TEST_F(StoreTest, PruneByAge) {
  auto store = open();
  // Each case changes one property of an otherwise prunable item, so a failure names the rule that
  // broke.
  struct Case {
    const char* id;
    float importance;
    void (*change)(MemoryItem&);
    bool stays;
  };
  const Case cases[] = {
      {"plain", 0.3f, [](MemoryItem&) {}, false},
      {"important", 0.5f, [](MemoryItem&) {}, true},
      {"pinned", 0.3f, [](MemoryItem& m) { m.tags = {"pinned"}; }, true},
      {"Pinned", 0.3f, [](MemoryItem& m) { m.tags = {"Pinned"}; }, false},
      {"keep", 0.3f, [](MemoryItem& m) { m.metadata["keep"] = " Yes "; }, true},
      {"keep-no", 0.3f, [](MemoryItem& m) { m.metadata["keep"] = "false"; }, false},
      {"supersedes", 0.3f, [](MemoryItem& m) { m.metadata["supersedes"] = "x"; }, true},
      {"accessed", 0.3f, [](MemoryItem&) {}, true},
      {"exactly-90-days", 0.3f, [](MemoryItem& m) { m.timestamp.seconds += 10 * 86400; }, true},
  };
  for (const auto& c : cases) {
    auto m = item(c.id, std::string("memory number ") + c.id, c.importance);
    c.change(m);
    run(store->store(m));
  }
  // Three retrievals protect this item, whose importance alone would let it go.
  for (int i = 0; i < 3; ++i) run(store->retrieve("accessed"));
  // The item stamped 10 days after the start is now exactly 90 days old. The age comparison is
  // strict, so it stays.
  advance_days(100);
  // A huge age finds nothing old enough, without overflow.
  EXPECT_EQ(run(store->prune(PrunePolicy{0, UINT32_MAX, 1.0f})), 0u);
  // Removed are plain, Pinned and keep-no: the tag is compared with its case, and a keep value of
  // "false" protects nothing.
  EXPECT_EQ(run(store->prune(PrunePolicy{})), 3u);
  for (const auto& c : cases)
    EXPECT_EQ(run(store->load_item_without_access(c.id)).has_value(), c.stays) << c.id;
  // Age 0: the cutoff is now; of the unimportant unprotected items only a
  // future timestamp escapes (the 90-day one goes now).
  auto future = item("future", "from tomorrow", 0.1f);
  future.timestamp.seconds += 86400;
  run(store->store(future));
  run(store->store(item("now-ish", "just now", 0.1f)));
  // With age 0 an item stamped exactly now would not be older than the cutoff; one second makes it
  // so.
  clock->advance(std::chrono::seconds(1));
  // The two are exactly-90-days and now-ish. The item of importance 0.5 stays, because it is not
  // below 0.5.
  EXPECT_EQ(run(store->prune(PrunePolicy{0, 0, 0.5f})), 2u);
  EXPECT_TRUE(run(store->load_item_without_access("future")));
}

TEST_F(StoreTest, PruneCap) {
  auto store = open();
  for (int i = 0; i < 12; ++i) {
    // Importance rises with the number, from 0 to 0.55, so the lowest unprotected items are m4 and
    // m5.
    auto m = item("m" + std::to_string(i), "cap memory " + std::to_string(i), 0.05f * static_cast<float>(i));
    if (i < 4) m.tags = {"keep"};
    run(store->store(m));
  }
  // 4 protected + the 6 most relevant of the other 8 stay; m4 and m5 go.
  EXPECT_EQ(run(store->prune(PrunePolicy{10, 90, 0.5f})), 2u);
  EXPECT_FALSE(run(store->load_item_without_access("m4")));
  EXPECT_FALSE(run(store->load_item_without_access("m5")));
  EXPECT_EQ(run(store->count()), 10u);
  // More protected items than the cap: every unprotected one goes.
  EXPECT_EQ(run(store->prune(PrunePolicy{3, 90, 0.5f})), 6u);
  EXPECT_EQ(run(store->count()), 4u);
  // Of two equal memories the newer is kept.
  run(store->clear());
  run(store->store(item("older", "equal one")));
  advance_days(1);
  run(store->store(item("newer", "equal two")));
  // No importance is below 0, so the age pass removes nothing and the cap of one decides.
  EXPECT_EQ(run(store->prune(PrunePolicy{1, 90, 0.0f})), 1u);
  EXPECT_TRUE(run(store->load_item_without_access("newer")));
}

}  // namespace
}  // namespace nyx::memory
