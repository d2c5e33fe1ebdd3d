// A process running a stored queue, killed at random moments: every command
// it was told was accepted must be found after reload, every command it saw
// finish must be gone, every dead letter it saw must be kept, and no
// temporary or damaged file may stay. Some kills must land in a rewrite (a
// temporary file is there), or the test proves nothing about one.
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "base/fs/temp_file_name.hpp"
#include "lane/local_storage.hpp"
#include "testing/reporting_child.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::lane {
namespace {

// A rewrite was under way: its temporary file is there.
bool holds_temporary(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (fs::temp_file_origin(e.path().filename().string())) return true;
  }
  return false;
}

TEST(StorageCrashTest, KilledQueueLosesNoAcceptedCommand) {
  async::Runtime rt(async::Runtime::Options{.worker_threads = 2, .blocking_threads = 2});
  nyx::testing::TempDir tmp("nyx-lane-crash");
  const auto dir = tmp / "queue";
  std::mt19937 rng(std::random_device{}());
  // After the first finished command, so the kill lands among later rewrites.
  std::uniform_int_distribution<int> delay_us(0, 150'000);
  std::set<std::string> kept, done, dead;
  constexpr int kRounds = 20;
  int kills_after_an_acknowledgement = 0;
  int kills_during_a_rewrite = 0;
  for (int round = 0; round < kRounds; ++round) {
    nyx::testing::ReportingChild child(
        {NYX_LANE_QUEUE_WRITER, dir.string(), std::to_string(round * 100000L)});
    // Acknowledgements of every kind first, so each round checks all: a batch
    // reports its dead letter after its finished commands.
    auto has_dead = [&] {
      for (const auto& line : child.lines()) {
        if (line.starts_with("dead ")) return true;
      }
      return false;
    };
    while (!has_dead()) ASSERT_TRUE(child.wait_for_line()) << "round " << round << ": no command failed";
    if (round % 2 == 0) {
      std::this_thread::sleep_for(
          std::chrono::microseconds(delay_us(rng)));  // the moment to kill, not a wait
    } else {
      // Most of the time goes to other work than a file write, so every other
      // kill waits for a rewrite to be under way.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!holds_temporary(dir) && std::chrono::steady_clock::now() < give_up) {
      }
    }
    if (child.kill_and_reap()) ++kills_after_an_acknowledgement;
    if (holds_temporary(dir)) ++kills_during_a_rewrite;
    for (const auto& line : child.lines()) {
      auto& acknowledged = line.starts_with("kept ") ? kept : line.starts_with("dead ") ? dead : done;
      ASSERT_TRUE(&acknowledged != &done || line.starts_with("done ")) << line;
      acknowledged.insert(line.substr(5));
    }
    auto storage = rt.block_on(LocalStorage::open(dir));
    std::set<std::string> stored, letters;
    for (const auto& c : rt.block_on(storage->load_commands())) stored.insert(c.command_type);
    for (const auto& l : rt.block_on(storage->load_dead_letters())) letters.insert(l.command_type);
    for (const auto& type : kept) ASSERT_TRUE(stored.contains(type)) << "round " << round << " lost " << type;
    for (const auto& type : done)
      ASSERT_FALSE(stored.contains(type)) << "round " << round << " kept " << type;
    for (const auto& type : dead)
      ASSERT_TRUE(letters.contains(type)) << "round " << round << " lost the dead letter " << type;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const auto name = e.path().filename().string();
      EXPECT_TRUE(name == "commands.json" || name == "dead_letters.json")
          << "round " << round << " left " << name;
    }
  }
  EXPECT_EQ(kills_after_an_acknowledgement, kRounds);
  EXPECT_GT(kills_during_a_rewrite, 0) << "no kill landed in a rewrite";
  EXPECT_GE(kept.size(), static_cast<std::size_t>(kRounds));
  EXPECT_GE(done.size(), static_cast<std::size_t>(kRounds));
  EXPECT_GE(dead.size(), static_cast<std::size_t>(kRounds));
}

}  // namespace
}  // namespace nyx::lane
