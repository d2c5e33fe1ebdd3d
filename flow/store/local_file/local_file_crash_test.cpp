// A process appending to one run's log, killed at random moments and while an
// append is under way: every event it was told was stored must be read back,
// the log must stay readable and extendable by the next writer, and at most
// the one append in flight may have landed unacknowledged. Some kills must
// land while an append is in flight, or the test proves nothing about one.
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "flow/model/project_run.hpp"
#include "flow/store/local_file/local_file_event_store.hpp"
#include "testing/reporting_child.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::flow {
namespace {

std::uint64_t number_after(const std::string& line, std::string_view word) {
  return line.starts_with(word) ? std::stoull(line.substr(word.size())) : 0;
}

TEST(LocalFileCrashTest, KilledWriterLosesNoAcknowledgedEventAndLeavesAReadableLog) {
  async::Runtime rt(async::Runtime::Options{.worker_threads = 1, .blocking_threads = 1});
  nyx::testing::TempDir tmp("nyx-flow-crash");
  const auto root = tmp / "runs";
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 20'000);
  constexpr int kRounds = 24;
  std::uint64_t acknowledged = 0;  // the highest sequence any writer was told was stored
  int kills_in_flight = 0;
  for (int round = 0; round < kRounds; ++round) {
    nyx::testing::ReportingChild child({NYX_FLOW_LOG_WRITER, root.string(), "crash"});
    auto round_acknowledged = [&] {
      for (const auto& line : child.lines()) {
        if (number_after(line, "ok ") > acknowledged) return true;
      }
      return false;
    };
    while (!round_acknowledged()) ASSERT_TRUE(child.wait_for_line()) << "round " << round << ": no append";
    if (round % 2 == 0) {
      std::this_thread::sleep_for(
          std::chrono::microseconds(delay_us(rng)));  // the moment to kill, not a wait
    } else {
      // Right after the writer says an append begins.
      while (!child.lines().back().starts_with("begin ")) ASSERT_TRUE(child.wait_for_line());
    }
    ASSERT_TRUE(child.kill_and_reap()) << "round " << round << ": the writer had stopped";

    std::uint64_t begun = 0;
    for (const auto& line : child.lines()) {
      ASSERT_FALSE(line.starts_with("error")) << line;
      acknowledged = std::max(acknowledged, number_after(line, "ok "));
      begun = std::max(begun, number_after(line, "begin "));
    }
    if (begun > acknowledged) ++kills_in_flight;

    // A fresh store reads the whole log: every acknowledged event is there,
    // nothing past the append in flight, and the history is valid and ends
    // with a line feed, so the next writer can go on.
    LocalFileEventStore store(root);
    const auto log = rt.block_on(store.list("crash"));
    ASSERT_GE(log.size(), acknowledged) << "round " << round << " lost an acknowledged event";
    ASSERT_LE(log.size(), std::max(begun, acknowledged)) << "round " << round;
    EXPECT_EQ(project_run("crash", log).last_sequence, log.size());
    std::ifstream in(root / "crash.jsonl", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    ASSERT_TRUE(text.ends_with('\n')) << "round " << round;
    acknowledged = log.size();
  }
  EXPECT_GT(kills_in_flight, 0) << "no kill landed while an append was in flight";
}

}  // namespace
}  // namespace nyx::flow
