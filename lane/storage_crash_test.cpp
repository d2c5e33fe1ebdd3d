// A process running a stored queue, killed at random moments: every command
// it was told was accepted must be found after reload, every command it saw
// finish must be gone, and no temporary or damaged file may stay.
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "lane/local_storage.hpp"
#include "testing/reporting_child.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::lane {
namespace {

TEST(StorageCrashTest, KilledQueueLosesNoAcceptedCommand) {
  async::Runtime rt(async::Runtime::Options{.worker_threads = 2, .blocking_threads = 2});
  nyx::testing::TempDir tmp("nyx-lane-crash");
  const auto dir = tmp / "queue";
  std::mt19937 rng(std::random_device{}());
  // After the first finished command, so the kill lands among later rewrites.
  std::uniform_int_distribution<int> delay_us(0, 150'000);
  std::set<std::string> kept, done;
  constexpr int kRounds = 20;
  int kills_after_an_acknowledgement = 0;
  for (int round = 0; round < kRounds; ++round) {
    nyx::testing::ReportingChild child(
        {NYX_LANE_QUEUE_WRITER, dir.string(), std::to_string(round * 100000L)});
    // Acknowledgements of both kinds first, so each round checks both.
    auto has_done = [&] {
      for (const auto& line : child.lines()) {
        if (line.starts_with("done ")) return true;
      }
      return false;
    };
    while (!has_done()) ASSERT_TRUE(child.wait_for_line()) << "round " << round << ": no command finished";
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));  // the moment to kill, not a wait
    if (child.kill_and_reap()) ++kills_after_an_acknowledgement;
    for (const auto& line : child.lines()) {
      if (line.starts_with("kept ")) {
        kept.insert(line.substr(5));
      } else {
        ASSERT_TRUE(line.starts_with("done ")) << line;
        done.insert(line.substr(5));
      }
    }
    auto storage = rt.block_on(LocalStorage::open(dir));
    std::set<std::string> stored;
    for (const auto& c : rt.block_on(storage->load_commands())) stored.insert(c.command_type);
    for (const auto& type : kept) ASSERT_TRUE(stored.contains(type)) << "round " << round << " lost " << type;
    for (const auto& type : done)
      ASSERT_FALSE(stored.contains(type)) << "round " << round << " kept " << type;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const auto name = e.path().filename().string();
      EXPECT_TRUE(name == "commands.json" || name == "dead_letters.json")
          << "round " << round << " left " << name;
    }
  }
  EXPECT_EQ(kills_after_an_acknowledgement, kRounds);
  EXPECT_GE(kept.size(), static_cast<std::size_t>(kRounds));
  EXPECT_GE(done.size(), static_cast<std::size_t>(kRounds));
}

}  // namespace
}  // namespace nyx::lane
