// The store under concurrent use and under a writer killed at random moments:
// the index and the item files must stay in step, and nothing returned as
// stored may be lost.
#include <chrono>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "async/process.hpp"
#include "memory/store_test_fixture.hpp"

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

async::Awaitable<std::string> run_writer_until_killed(std::filesystem::path dir, long first,
                                                      std::chrono::milliseconds after) {
  async::ProcessOptions options;
  options.argv = {NYX_MEMORY_STORE_WRITER, dir.string(), std::to_string(first)};
  auto child = async::Child::spawn(co_await boost::asio::this_coro::executor, options);
  co_await async::Clock::real()->sleep(after);  // a random moment, not a synchronisation
  auto out = co_await child.kill();
  co_return out.stdout_data;
}

TEST_F(StoreTest, WriterKilledAtRandomMomentsLosesNothingItReported) {
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(20, 250);
  std::set<std::string> reported;
  for (int round = 0; round < 20; ++round) {
    const auto delay = std::chrono::milliseconds(delay_ms(rng));
    std::istringstream lines(run(run_writer_until_killed(dir, round * 100000L, delay)));
    std::string line;
    while (std::getline(lines, line)) {
      // The last line may be cut by the kill; only whole lines were reported.
      if (lines.eof()) break;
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
  }
  SCOPED_TRACE(reported.size());
  EXPECT_FALSE(reported.empty());
}

}  // namespace
}  // namespace nyx::memory
