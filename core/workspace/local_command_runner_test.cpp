/*
 * Runs real shell commands through a LocalWorkspaceBackend rooted in a temporary directory and
 * checks exit codes, captured output, observer calls and time-outs. Tests block on the fixture's
 * runtime until the exec coroutine ends, so their bodies read as synchronous code. The observers
 * store what they are handed for later comparison. Where a time-out must kill processes, the shell
 * prints its own pid first, and that number is then looked up in /proc as a process group to show
 * that no live member is left.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "async/notify.hpp"
#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "base/error.hpp"
#include "core/workspace/local_backend.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::workspace {
namespace {

// Records what exec hands the observer.
class RecordingObserver : public CommandOutputObserver {
 public:
  boost::asio::awaitable<void> on_output_delta(std::string text) override {
    // The summary stays empty until on_output_complete runs, so it doubles as the order flag: a
    // delta or a second summary arriving after it fails the test.
    EXPECT_FALSE(summary) << "delta after the summary";
    deltas += text;
    co_return;
  }
  boost::asio::awaitable<void> on_output_complete(CommandOutputSummary s) override {
    EXPECT_FALSE(summary) << "second summary";
    summary = s;
    co_return;
  }
  std::string deltas;
  std::optional<CommandOutputSummary> summary;
};

// Processes of a process group that are still alive (zombies do not count).
std::vector<int> live_members_of_group(int pgid) {
  std::vector<int> alive;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    // Names made of digits alone are pids; the rest of /proc is skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat;
    // A process may exit between the listing and this read, which is no error here.
    if (!std::getline(in, stat)) continue;
    // pid (comm) state ppid pgrp ...: the command may hold spaces, so read after the last ')'.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    // For "42 (my cmd) S 1 40 ..." the stream starts just after ") ", so the three reads give S, 1
    // and 40.
    char state = 0;
    int ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    // A killed process stays listed as Z until its parent reaps it; counting it would fail a test
    // although nothing runs any more.
    if (pgrp == pgid && state != 'Z') alive.push_back(std::stoi(name));
  }
  return alive;
}

class LocalCommandRunner : public ::testing::Test {
 protected:
  CommandOutcome exec(std::string command, std::uint64_t timeout_ms = 60000,
                      std::shared_ptr<CommandOutputObserver> observer = nullptr,
                      std::map<std::string, std::string> env = {}) {
    CommandRequest r;
    r.command = std::move(command);
    r.timeout_ms = timeout_ms;
    r.observer = std::move(observer);
    // An empty map leaves r.env unset.
    if (!env.empty()) r.env = std::make_shared<const std::map<std::string, std::string>>(std::move(env));
    return rt_.block_on(backend_->exec(std::move(r)));
  }

  async::Runtime rt_{{.worker_threads = 2}};
  testing::TempDir tmp_;
  // Built from tmp_.path(), so tmp_ has to be declared before it.
  std::shared_ptr<LocalWorkspaceBackend> backend_ = std::make_shared<LocalWorkspaceBackend>(tmp_.path());
};

TEST_F(LocalCommandRunner, ExitCodesAndOutput) {
  struct Case {
    const char* command;
    const char* output;
    int exit_code;
  };
  // A null output stands for the root's path, known only at run time. A shell killed by a signal
  // has no exit code and reports -1 without counting as timed out. The lone byte 0xff is not valid
  // UTF-8 and comes back as one U+FFFD.
  const Case cases[] = {
      {"echo hi", "hi\n", 0},
      {"exit 3", "", 3},
      {"kill -9 $$", "", -1},
      {"pwd", nullptr, 0},
      {"cat", "", 0},  // stdin is /dev/null: EOF at once, never the host's input
      {"read line; echo \"got:$line:$?\"", "got::1\n", 0},
      {"printf 'a\\xffb'", "a\uFFFDb", 0},
  };
  for (const auto& c : cases) {
    auto out = exec(c.command);
    EXPECT_EQ(out.exit_code, c.exit_code) << c.command;
    EXPECT_FALSE(out.timed_out) << c.command;
    if (c.output) {
      EXPECT_EQ(out.output, c.output) << c.command;
    } else {
      EXPECT_EQ(out.output, std::filesystem::canonical(tmp_.path()).string() + "\n");
    }
  }
}

TEST_F(LocalCommandRunner, ObserverSeesEveryChunkThenOneSummary) {
  auto obs = std::make_shared<RecordingObserver>();
  auto out = exec("echo hi", 60000, obs);
  EXPECT_EQ(out.output, "hi\n");
  EXPECT_EQ(obs->deltas, "hi\n");
  // The fields are total bytes, retained bytes, truncated and timed out; "hi\n" is three bytes,
  // all kept.
  EXPECT_EQ(obs->summary, (CommandOutputSummary{3, 3, false, false}));
}

TEST_F(LocalCommandRunner, InterleavesStdoutAndStderr) {
  // The sleep separates the two pairs, so err1 must precede out2; the order within a pair is left
  // open.
  auto out = exec("echo out1; echo err1 >&2; sleep 0.05; echo out2; echo err2 >&2");
  for (const char* line : {"out1\n", "err1\n", "out2\n", "err2\n"})
    EXPECT_NE(out.output.find(line), std::string::npos) << line;
  EXPECT_LT(out.output.find("err1"), out.output.find("out2"));
  // Four lines of five bytes: nothing lost, doubled or added.
  EXPECT_EQ(out.output.size(), 20u);
}

TEST_F(LocalCommandRunner, LongOutputKeepsHeadAndTail) {
  auto obs = std::make_shared<RecordingObserver>();
  // 200,000 bytes of "0123456789" repeated.
  auto out = exec("awk 'BEGIN { for (i = 0; i < 200000; i++) printf \"%d\", i % 10 }'", 60000, obs);
  std::string all;
  for (int i = 0; i < 200000; ++i) all += static_cast<char>('0' + i % 10);
  EXPECT_EQ(out.exit_code, 0);
  // 65536 + 36864 = 102400 bytes are kept, and the 97600 between them give way to the marker. The
  // observer still gets the full 200000.
  EXPECT_EQ(out.output,
            all.substr(0, 65536) +
                "\n\n[command output truncated: retained the first 65536 and last 36864 of 200000 "
                "bytes]\n\n" +
                all.substr(200000 - 36864));
  EXPECT_EQ(obs->deltas, all);
  EXPECT_EQ(obs->summary, (CommandOutputSummary{200000, 102400, true, false}));

  // Exactly 102400 bytes fit, so no marker appears.
  auto exact = exec("head -c 102400 /dev/zero | tr '\\0' 'z'");
  EXPECT_EQ(exact.output, std::string(102400, 'z'));
}

TEST_F(LocalCommandRunner, ExtraEnvironmentOverTheHosts) {
  // ${PATH:+path} gives "path" if PATH is set and not empty, which shows that FOO was added
  // without dropping the host's variables.
  auto out = exec("echo \"$FOO:${PATH:+path}\"", 60000, nullptr, {{"FOO", "1"}});
  EXPECT_EQ(out.output, "1:path\n");
}

TEST_F(LocalCommandRunner, TimeOutKillsTheWholeGroup) {
  // The shell prints its group id and a background child's pid, then waits.
  auto obs = std::make_shared<RecordingObserver>();
  auto out = exec("sleep 300 & echo $$ $!; sleep 301", 1000, obs);
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.exit_code, -1);
  EXPECT_EQ(obs->summary->timed_out, true);
  std::istringstream ids(out.output);
  int pgid = 0, background = 0;
  ids >> pgid >> background;
  // Failed parsing would leave zeros, and looking up group 0 would say nothing about this shell.
  ASSERT_GT(pgid, 0);
  ASSERT_GT(background, 0);
  EXPECT_EQ(live_members_of_group(pgid), std::vector<int>{});
}

// Takes the first chunk and then never another.
class StalledObserver : public CommandOutputObserver {
 public:
  boost::asio::awaitable<void> on_output_delta(std::string text) override {
    if (first.empty()) {
      first = std::move(text);
      // Nothing notifies never_, so the coroutine stays suspended here and the output is never
      // accepted further.
      co_await never_.wait();
    }
    ADD_FAILURE() << "offered a chunk after stalling";
  }
  boost::asio::awaitable<void> on_output_complete(CommandOutputSummary s) override {
    summary = s;
    co_return;
  }
  std::string first;
  std::optional<CommandOutputSummary> summary;

 private:
  async::Notify never_;
};

// The time-out is wall-clock: a consumer that never drains the output cannot
// hold the call past it.
TEST_F(LocalCommandRunner, TimeOutFiresWhileTheObserverHoldsTheOutput) {
  auto obs = std::make_shared<StalledObserver>();
  CommandRequest r;
  r.command = "echo $$; while :; do echo y; done";
  r.timeout_ms = 1000;
  r.observer = obs;
  const auto started = std::chrono::steady_clock::now();
  // The outer limit of 30 seconds turns a hang into a failed assertion instead of a stuck test
  // run.
  auto out = rt_.block_on(async::with_timeout(std::chrono::seconds(30), backend_->exec(std::move(r))));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(out) << "exec did not return";
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->exit_code, -1);
  ASSERT_TRUE(obs->summary);
  EXPECT_TRUE(obs->summary->timed_out);
  EXPECT_TRUE(out->output.starts_with(obs->first));
  // stoi stops at the newline, so "4711\ny\ny" gives 4711.
  EXPECT_EQ(live_members_of_group(std::stoi(out->output)), std::vector<int>{});
}

TEST_F(LocalCommandRunner, TimeOutAlsoBoundsACommandThatClosedItsOutput) {
  // Closing both streams ends the output while the shell lives on, so the limit must also cover
  // the wait for its exit.
  auto out = exec("echo $$; exec >&- 2>&-; sleep 300", 1000);
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.exit_code, -1);
  EXPECT_EQ(live_members_of_group(std::stoi(out.output)), std::vector<int>{});
}

TEST_F(LocalCommandRunner, ZeroTimeOutEndsAtTheFirstChance) {
  // Zero is a limit that has already run out, not the absence of one.
  auto out = exec("sleep 300", 0);
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.exit_code, -1);
}

TEST_F(LocalCommandRunner, SpawnFailureInAMissingRoot) {
  LocalWorkspaceBackend gone(tmp_ / "gone");
  CommandRequest r;
  r.command = "true";
  r.timeout_ms = 1000;
  try {
    rt_.block_on(gone.exec(r));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Failed to spawn shell: No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace nyx::workspace
