// The store under concurrent use and under a writer killed at random moments:
// the index and the item files must stay in step, and nothing returned as
// stored may be lost.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "memory/store_test_fixture.hpp"
#include "testing/reporting_child.hpp"

namespace nyx::memory {
namespace {

// Every row has its item file, every item file its row, and no write left a
// temporary file behind.
void expect_consistent(const std::filesystem::path& dir, const std::vector<IndexEntry>& rows) {
  std::set<std::string> row_files, files;
  for (const auto& r : rows) EXPECT_TRUE(row_files.insert(r.id + ".json").second) << "row twice: " << r.id;
  for (const auto& e : std::filesystem::directory_iterator(dir / "items")) files.insert(e.path().filename());
  EXPECT_EQ(files, row_files);
}

async::Awaitable<void> store_and_recall(std::shared_ptr<FileMemoryStore> store, int task) {
  static const char* const kVariants[] = {
      "cache the build artifacts between pipeline runs to speed up ci jobs considerably",
      "cache the build artifacts between pipeline runs to speed up the ci jobs considerably",
      "Cache the build artifacts, between pipeline runs to speed up CI jobs considerably!",
      "rotate the deploy keys every quarter and record the rotation in the runbook",
  };
  for (int round = 0; round < 3; ++round) {
    auto item = MemoryItem::create(kVariants[(task + round) % 4]);
    if (task % 5 == 0) item.id = "shared-id";
    co_await store->store(std::move(item));
    auto found = co_await store->search("build cache", 3);
    if (!found.empty()) co_await store->retrieve(found.front().id);
  }
}

async::Awaitable<void> run_all(std::shared_ptr<FileMemoryStore> store, int tasks) {
  std::vector<async::JoinHandle<void>> handles;
  for (int i = 0; i < tasks; ++i) handles.push_back(async::spawn(store_and_recall(store, i)));
  for (auto& h : handles) co_await h.join();
}

TEST_F(StoreTest, ThirtyTwoTasksLeaveAConsistentIndex) {
  auto store = open();
  run(run_all(store, 32));
  auto rows = run(store->current_index());
  expect_consistent(dir, rows);
  // The near-duplicates merged into few memories.
  EXPECT_LE(rows.size(), 4u);
  EXPECT_GE(rows.size(), 2u);
}

TEST_F(StoreTest, WriterKilledAtRandomMomentsLosesNothingItReported) {
  std::mt19937 rng(std::random_device{}());
  // From the first acknowledgement on, so the kill lands in a later store.
  std::uniform_int_distribution<int> delay_us(0, 60'000);
  std::set<std::string> reported;
  constexpr int kRounds = 20;
  int kills_after_an_acknowledgement = 0;
  for (int round = 0; round < kRounds; ++round) {
    nyx::testing::ReportingChild writer(
        {NYX_MEMORY_STORE_WRITER, dir.string(), std::to_string(round * 100000L)});
    ASSERT_TRUE(writer.wait_for_line()) << "round " << round << ": the writer never acknowledged a store";
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));  // the moment to kill, not a wait
    if (writer.kill_and_reap()) ++kills_after_an_acknowledgement;
    for (const auto& line : writer.lines()) {
      ASSERT_TRUE(line.starts_with("stored ")) << line;
      reported.insert(line.substr(7));
    }
    auto store = open();
    auto rows = run(store->current_index());
    std::set<std::string> row_ids;
    for (const auto& r : rows) row_ids.insert(r.id);
    for (const auto& id : reported) {
      ASSERT_TRUE(row_ids.contains(id)) << "round " << round << " lost the row of " << id;
      ASSERT_TRUE(run(store->load_item_without_access(id))) << "round " << round << " lost the item " << id;
    }
    // Opening cleared the temporaries the killed writer left half-written.
    for (const auto& d : {dir, dir / "items"}) {
      for (const auto& e : std::filesystem::directory_iterator(d)) {
        EXPECT_NE(e.path().extension(), ".tmp") << "round " << round << " left " << e.path();
      }
    }
  }
  EXPECT_EQ(kills_after_an_acknowledgement, kRounds);
  EXPECT_GE(reported.size(), static_cast<std::size_t>(kRounds));
}

}  // namespace
}  // namespace nyx::memory
