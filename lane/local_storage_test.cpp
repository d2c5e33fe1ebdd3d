/*
 * Exercises the storage against real files in a temporary directory, and the eviction of
 * DeadLetterQueue beside it. The fixture runs each awaitable to its end on a small runtime, so a
 * test can look at the directory as soon as a call returns. Opening the same directory again gives
 * a second storage with tables of its own, filled from disk, which shows what was persisted and
 * not just remembered.
 */
#include "lane/local_storage.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "base/fs/temp_file_name.hpp"
#include "base/json/parser.hpp"
#include "base/log.hpp"
#include "base/time/rfc3339.hpp"
#include "lane/dead_letter_queue.hpp"
#include "lane/lane_error.hpp"
#include "testing/exited_process.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::lane {
namespace {

// Members initialize in the order declared, so dir must come after tmp, from which it is built.
// Nothing here creates the store directory, which leaves that to the code under test.
class LocalStorageTest : public ::testing::Test {
 protected:
  async::Runtime rt{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 4}};
  nyx::testing::TempDir tmp{"nyx-lane"};
  std::filesystem::path dir = tmp / "store";

  template <class T>
  T run(async::Awaitable<T> work) {
    return rt.block_on(std::move(work));
  }
  std::shared_ptr<LocalStorage> open() { return run(LocalStorage::open(dir)); }
  std::string read(const char* name) const { return tmp.read(std::filesystem::path("store") / name); }

  // The fixed creation time and empty payload make two calls with the same arguments yield equal
  // records.
  static StoredCommand command(std::string id, std::string type = "tool") {
    return {std::move(id),
            std::move(type),
            "query",
            json::Value::object(),
            0,
            time::parse_rfc3339("2025-03-01T12:00:05Z"),
            std::nullopt};
  }
  // Sorted because directory_iterator promises no order, and the tests compare names by position.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(LocalStorageTest, SaveReplacesByIdRemoveRewritesAndReloadKeepsRecords) {
  auto s = open();
  run(s->save_command(command("a", "first")));
  // The same id again: the map entry is replaced, so both memory and file must hold one record,
  // the second.
  run(s->save_command(command("a", "second")));
  auto loaded = run(s->load_commands());
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].command_type, "second");
  EXPECT_EQ(read_commands_file(read("commands.json")).size(), 1u);

  // With the file gone, only a rewrite can bring it back, so finding id a in it afterwards proves
  // that the removal wrote the table.
  std::filesystem::remove(s->commands_path());
  run(s->remove_command("unknown"));
  EXPECT_NE(read("commands.json").find("\"id\": \"a\""), std::string::npos) << "an unknown id still rewrites";

  run(s->save_dead_letter({"c", "tool", "query", "boom", 1, time::parse_rfc3339("2025-03-01T12:00:05Z")}));
  // The first storage keeps its own tables, so the comparison below sets records that went through
  // JSON against records that did not.
  auto reopened = open();
  EXPECT_EQ(run(reopened->load_commands()), run(s->load_commands()));
  EXPECT_EQ(run(reopened->load_dead_letters()).size(), 1u);

  // This storage loaded one record of each kind, so emptying it shows that an empty table is
  // written as a bare array and its file is not deleted.
  run(reopened->clear_dead_letters());
  EXPECT_EQ(read("dead_letters.json"), "[]");
  run(reopened->remove_command("a"));
  EXPECT_EQ(read("commands.json"), "[]");
}

// The file keeps the newest letters up to the bound the queue asks for.
TEST_F(LocalStorageTest, DeadLettersKeepTheNewestWithinTheirBound) {
  auto s = open();
  const auto letter = [](std::string id) {
    return StoredDeadLetter{std::move(id), "tool", "query",
                            "boom",        1,      time::parse_rfc3339("2025-03-01T12:00:05Z")};
  };
  // At the third save the bound of 2 leaves room for one older letter: a goes, b and c stay.
  for (const char* id : {"a", "b", "c"}) run(s->save_dead_letter(letter(id), 2));
  const auto ids = [](const std::vector<StoredDeadLetter>& letters) {
    std::vector<std::string> out;
    for (const auto& l : letters) out.push_back(l.command_id);
    return out;
  };
  EXPECT_EQ(ids(run(open()->load_dead_letters())), (std::vector<std::string>{"b", "c"}));
  // A bound of 0 counts as 1, so room is 0: b and c are erased before d is added.
  run(s->save_dead_letter(letter("d"), 0));  // the newest always stays
  EXPECT_EQ(ids(run(open()->load_dead_letters())), (std::vector<std::string>{"d"}));
}

TEST_F(LocalStorageTest, ClearAllEmptiesAndLeavesNoFiles) {
  auto s = open();
  run(s->clear_all());  // no files yet: still fine
  // Both files must exist before the second clear, or the empty listing below would prove nothing
  // about deletion.
  run(s->save_command(command("a")));
  run(s->save_dead_letter({"c", "tool", "query", "boom", 1, time::parse_rfc3339("2025-03-01T12:00:05Z")}));
  run(s->clear_all());
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(run(s->load_commands()).empty());
  EXPECT_TRUE(run(s->load_dead_letters()).empty());
}

// One bad element makes the whole file unreadable: the storage starts
// without its records, and the file is moved aside rather than overwritten
// by the next rewrite.
TEST_F(LocalStorageTest, DamagedFileIsMovedAsideWithAWarning) {
  // This is valid JSON whose record lacks created_at, while the dead letters below are cut off in
  // mid-text, so both a bad record and bad syntax are covered.
  const std::string damaged = R"([{"id":"a","command_type":"t","lane_id":"l","payload":{},"retry_count":0}])";
  tmp.write("store/commands.json", damaged);
  tmp.write("store/dead_letters.json", "[{");
  // The sink must be in place before open, since the warnings are logged while loading.
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  auto s = open();
  EXPECT_TRUE(run(s->load_commands()).empty());
  EXPECT_TRUE(run(s->load_dead_letters()).empty());
  // This save would overwrite a damaged file left in place. It creates a new commands.json, while
  // dead_letters.json stays absent because no letter is saved, which makes three names in all.
  run(s->save_command(command("b")));

  auto names = files();
  ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0], "commands.json");
  ASSERT_TRUE(names[1].starts_with("commands.json.corrupt-")) << names[1];
  // What follows the prefix must parse as a timestamp, which pins the form of the new name.
  EXPECT_NO_THROW(time::parse_rfc3339(names[1].substr(std::string("commands.json.corrupt-").size())));
  EXPECT_TRUE(names[2].starts_with("dead_letters.json.corrupt-")) << names[2];
  EXPECT_EQ(read(names[1].c_str()), damaged) << "the damaged text is kept as it was";
  // One warning for each damaged file; the save adds none.
  EXPECT_EQ(sink->events().size(), 2u);

  // A missing file is no damage: nothing is moved and nothing logged.
  sink->clear();
  std::filesystem::remove_all(dir);
  open();
  EXPECT_TRUE(sink->events().empty());
}

// An absent last_attempt_at and the unknown key note are both accepted, unlike the absent
// created_at in the damaged file test.
TEST_F(LocalStorageTest, MissingLastAttemptAndUnknownKeysLoad) {
  tmp.write(
      "store/commands.json",
      R"([{"id":"a","command_type":"t","lane_id":"l","payload":"p","retry_count":3,"created_at":"2025-03-01T12:00:00.250Z","note":1}])");
  auto s = open();
  auto loaded = run(s->load_commands());
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].retry_count, 3u);
  EXPECT_EQ(loaded[0].last_attempt_at, std::nullopt);
  // Writes the loaded record back unchanged: the milliseconds survive, and the absent time comes
  // out as an explicit null. The expected text spans a line break, so it also pins key order and
  // indentation.
  run(s->persist_commands());
  EXPECT_NE(read("commands.json").find(R"("created_at": "2025-03-01T12:00:00.250Z",
    "last_attempt_at": null)"),
            std::string::npos)
      << read("commands.json");
}

// The directory may be shared with other files written the same way: a
// temporary of anything but the storage's own two files is not its to remove.
TEST_F(LocalStorageTest, OpenRemovesOnlyItsOwnFilesStaleTemporaries) {
  // The temporaries must name a process that has ended, as only those of dead writers count as
  // stale.
  const pid_t gone = nyx::testing::exited_process_pid();
  const std::string own[] = {fs::temp_file_name("commands.json", 1, gone, 0),
                             fs::temp_file_name("dead_letters.json", 1, gone, 1)};
  const std::string other = fs::temp_file_name("settings.json", 1, gone, 2);
  for (const auto& name : own) tmp.write(std::filesystem::path("store") / name, "[");
  tmp.write(std::filesystem::path("store") / other, "{");
  open();
  // Opening an empty store writes neither data file, so the foreign temporary is all that remains.
  EXPECT_EQ(files(), std::vector<std::string>{other});
}

TEST_F(LocalStorageTest, DirectoryThatCannotBeMadeFails) {
  // A regular file where a parent directory is needed makes the creation fail.
  tmp.write("file", "x");
  try {
    run(LocalStorage::open(tmp / "file" / "sub"));
    FAIL() << "opened under a regular file";
  } catch (const LaneError& e) {
    EXPECT_EQ(e.kind(), LaneError::Kind::Other);
    EXPECT_EQ(std::string(e.what()), "Failed to create storage directory: Not a directory (os error 20)");
  }
}

// Many rewrites of one file at once: each is whole, and the last to finish
// holds the newest table (a rewrite copies the table only once it has the
// file to itself).
TEST_F(LocalStorageTest, ConcurrentRewritesEndWithTheNewestTable) {
  auto s = open();
  // Captures nothing and takes its arguments by value, so each coroutine frame owns what it uses.
  // Captures would live in the lambda object, not in the frame.
  auto work = [](std::shared_ptr<LocalStorage> s, int task) -> async::Awaitable<void> {
    for (int i = 0; i < 20; ++i) {
      const std::string id = std::to_string(task) + "-" + std::to_string(i);
      co_await s->save_command(command(id));
      if (i % 2 == 0) co_await s->remove_command(id);
    }
  };
  auto all = [&](std::shared_ptr<LocalStorage> s) -> async::Awaitable<void> {
    std::vector<async::JoinHandle<void>> hs;
    // The task number starts each id, so the eight tasks never touch one another's records and
    // compete only for the table and the file.
    for (int t = 0; t < 8; ++t) hs.push_back(async::spawn(work(s, t)));
    for (auto& h : hs) co_await h.join();
  };
  run(all(s));
  auto on_disk = read_commands_file(read("commands.json"));
  // Each task saves 20 ids and removes the 10 with an even index, so 8 times 10 remain.
  EXPECT_EQ(on_disk.size(), 80u);
  EXPECT_EQ(on_disk.size(), run(s->load_commands()).size());
  // A finished rewrite has renamed its temporary over the real file, so none may be left behind.
  for (const auto& name : files()) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST(DeadLetterQueueTest, EvictsTheOldestBeyondItsSize) {
  auto letter = [](std::string id) { return DeadLetter{std::move(id), "t", "l", "e", 1, {}}; };
  DeadLetterQueue q(2);
  // The third push exceeds the size of 2 and drops A, the oldest; the rest keep their order.
  for (auto id : {"A", "B", "C"}) q.push(letter(id));
  auto letters = q.letters();
  ASSERT_EQ(letters.size(), 2u);
  EXPECT_EQ(letters[0].command_id, "B");
  EXPECT_EQ(letters[1].command_id, "C");
  DeadLetterQueue zero(0);
  zero.push(letter("A"));
  zero.push(letter("B"));
  EXPECT_EQ(zero.size(), 1u) << "size 0 keeps the last letter";
}

}  // namespace
}  // namespace nyx::lane
