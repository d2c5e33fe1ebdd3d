// A process saving a session over and over is killed at random moments after
// its first acknowledged save: the store must then hold a whole snapshot at
// least as new as the last save the process acknowledged.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "async/process.hpp"
#include "async/runtime.hpp"
#include "core/store/file_session_store.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::store {
namespace {

constexpr const char* kChildDirVariable = "NYX_FILE_STORE_CRASH_CHILD_DIR";

SessionSnapshotV1 numbered_snapshot(long number) {
  SessionSnapshotV1 s;
  s.session.id = "s1";
  s.session.model_name = std::to_string(number);
  // Large enough that a kill often lands inside a write.
  for (int i = 0; i < 300; ++i) s.session.messages.push_back(llm::Message::user(std::string(200, 'm')));
  return s;
}

// The child's side, run only when the parent starts this binary with the
// variable set: saves numbered snapshots and acknowledges each completed one.
TEST(FileStoreCrashChild, SavesUntilKilled) {
  const char* dir = std::getenv(kChildDirVariable);
  if (!dir) GTEST_SKIP() << "run by FileStoreCrashTest only";
  const long first = std::atol(std::getenv("NYX_FILE_STORE_CRASH_CHILD_FIRST"));
  async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  auto store = rt.block_on(FileSessionStore::create(dir));
  for (long n = first;; ++n) {
    rt.block_on(store->save_snapshot(numbered_snapshot(n)));
    std::printf("saved %ld\n", n);
    std::fflush(stdout);
  }
}

// Reads whole lines from a non-blocking descriptor; blocks in poll.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  ~LineReader() { ::close(fd_); }
  // Reads what is there, waiting up to `timeout_ms` for something; false at the end.
  bool read_some(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return n < 0 && errno == EAGAIN;
    text_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  // The highest number acknowledged in a whole line, or -1.
  long last_ack() const {
    long last = -1;
    std::size_t pos = 0;
    for (std::size_t end; (end = text_.find('\n', pos)) != std::string::npos; pos = end + 1) {
      const std::string line = text_.substr(pos, end - pos);
      if (line.starts_with("saved ")) last = std::max(last, std::atol(line.c_str() + 6));
    }
    return last;
  }

 private:
  int fd_;
  std::string text_;
};

TEST(FileStoreCrashTest, EveryAcknowledgedSaveSurvivesAKill) {
  async::Runtime rt({.worker_threads = 2, .blocking_threads = 2});
  testing::TempDir tmp("nyx-file-store-crash");
  const auto dir = tmp / "store";
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 60'000);
  constexpr int kRounds = 15;
  int kills_after_an_acknowledgement = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const long first = round * 1'000'000L;
    async::ProcessOptions options;
    options.argv = {std::filesystem::read_symlink("/proc/self/exe").string(),
                    "--gtest_filter=FileStoreCrashChild.SavesUntilKilled"};
    options.env = {{kChildDirVariable, dir.string()},
                   {"NYX_FILE_STORE_CRASH_CHILD_FIRST", std::to_string(first)}};
    std::optional<async::Child> child(async::Child::spawn(rt.executor(), options));
    const auto pipes = child->take_pipes();
    if (pipes.stderr_fd >= 0) ::close(pipes.stderr_fd);
    if (pipes.stdin_fd >= 0) ::close(pipes.stdin_fd);
    LineReader out(pipes.stdout_fd);
    for (int waited = 0; out.last_ack() < first; ++waited) {
      ASSERT_LT(waited, 3000) << "no save acknowledged";
      ASSERT_TRUE(out.read_some(10)) << "the child ended";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));  // the moment to kill, not a wait
    const auto ended = rt.block_on(child->kill());
    if (ended.signal == SIGKILL) ++kills_after_an_acknowledgement;
    // Acknowledgements written before the kill are still in the pipe.
    for (int i = 0; i < 1000 && out.read_some(100); ++i) {
    }
    const long acknowledged = out.last_ack();
    child.reset();  // reaped: its pid is gone, as after a real crash

    auto store = rt.block_on(FileSessionStore::create(dir));
    const auto loaded = rt.block_on(store->load_snapshot("s1"));
    ASSERT_TRUE(loaded.has_value());
    const long stored = std::stol(loaded->session.model_name.value());
    EXPECT_GE(stored, acknowledged);
    EXPECT_EQ(loaded->session.messages.size(), 300u);
    EXPECT_EQ(rt.block_on(store->list()), std::vector<std::string>{"s1"});
    // A temporary the kill left mid-write is gone once the store is opened again.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / "v1" / "sessions")) {
      names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"id_czE.json"});
  }
  EXPECT_EQ(kills_after_an_acknowledgement, kRounds);
}

}  // namespace
}  // namespace nyx::store
