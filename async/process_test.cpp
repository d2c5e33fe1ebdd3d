#include "async/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "base/error.hpp"

namespace nyx::async {
namespace {

using namespace std::chrono_literals;

class ProcessTest : public ::testing::Test {
 protected:
  ProcessOutput run(ProcessOptions o, CancellationToken cancel = CancellationToken()) {
    return rt.block_on(run_process(std::move(o), cancel));
  }
  static ProcessOptions args(std::vector<std::string> argv) {
    ProcessOptions o;
    o.argv = std::move(argv);
    return o;
  }
  Runtime rt{{.worker_threads = 2}};
};

// Processes whose process group is `pgid` and that are not zombies.
std::vector<int> live_group_members(int pgid) {
  std::vector<int> live;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(entry.path() / "stat");
    std::string stat;
    if (!std::getline(f, stat)) continue;
    // After "(comm)": state, ppid, pgrp.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    int ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == pgid && state != 'Z' && state != 'X') live.push_back(std::stoi(name));
  }
  return live;
}

TEST_F(ProcessTest, ArgumentsReachTheProgramWithoutAShell) {
  auto out = run(args({"/bin/echo", "a  b", "$HOME", "*", ";", "|"}));
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stdout_data, "a  b $HOME * ; |\n");
  EXPECT_TRUE(out.success());
}

TEST_F(ProcessTest, ShellOnlyWhenAskedForExitCodeAndStderr) {
  auto out = run(ProcessOptions::shell("echo out; echo err >&2; exit 3"));
  EXPECT_EQ(out.exit_code, 3);
  EXPECT_FALSE(out.signal);
  EXPECT_EQ(out.stdout_data, "out\n");
  EXPECT_EQ(out.stderr_data, "err\n");
}

TEST_F(ProcessTest, StdinIsDevNullUnlessGiven) {
  EXPECT_EQ(run(args({"cat"})).stdout_data, "");  // would hang on an inherited terminal or pipe
  auto o = args({"cat"});
  o.stdin_data = "hello\n";
  EXPECT_EQ(run(o).stdout_data, "hello\n");
}

TEST_F(ProcessTest, LargeInputAndOutputFlowAtOnce) {
  // cat writes while we still write: both directions must be serviced together.
  auto o = args({"cat"});
  o.stdin_data = std::string(1 << 20, 'x');
  o.output_limit = 2 << 20;
  auto out = run(o);
  EXPECT_EQ(out.stdout_data.size(), std::size_t{1} << 20);
  EXPECT_FALSE(out.stdout_truncated);
}

TEST_F(ProcessTest, OutputBeyondTheLimitIsDiscardedWithoutBlockingTheChild) {
  auto o = args({"head", "-c", "300000", "/dev/zero"});
  o.output_limit = 1000;
  auto out = run(o);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stdout_data.size(), 1000u);
  EXPECT_TRUE(out.stdout_truncated);
  EXPECT_FALSE(out.stderr_truncated);
}

TEST_F(ProcessTest, WorkingDirectoryAndEnvironment) {
  auto dir = std::filesystem::temp_directory_path() / ("nyx-proc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto o = args({"pwd"});
  o.cwd = dir;
  EXPECT_EQ(run(o).stdout_data, std::filesystem::canonical(dir).string() + "\n");
  std::filesystem::remove_all(dir);

  ::setenv("NYX_PROC_INHERITED", "parent", 1);
  ::setenv("NYX_PROC_REMOVED", "parent", 1);
  struct Case {
    const char* name;
    bool clear;
    const char* expected;
  };
  for (const auto& c : {Case{"inherit", false, "parent||added\n"}, Case{"replace", true, "||added\n"}}) {
    SCOPED_TRACE(c.name);
    auto e = ProcessOptions::shell("echo \"$NYX_PROC_INHERITED|$NYX_PROC_REMOVED|$NYX_PROC_ADDED\"");
    e.clear_env = c.clear;
    e.env_remove = {"NYX_PROC_REMOVED"};
    e.env = {{"NYX_PROC_ADDED", "added"}};
    EXPECT_EQ(run(e).stdout_data, c.expected);
  }
  ::unsetenv("NYX_PROC_INHERITED");
  ::unsetenv("NYX_PROC_REMOVED");
}

TEST_F(ProcessTest, OtherDescriptorsSignalMaskAndSigpipeAreNotInherited) {
  int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(leaked, 3);
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);  // as a Node host does

  auto out =
      run(ProcessOptions::shell("test -e /proc/self/fd/" + std::to_string(leaked) +
                                " && echo leaked || echo closed; grep -E '^Sig(Blk|Ign)' /proc/self/status"));
  ::sigaction(SIGPIPE, &old, nullptr);
  ::close(leaked);

  std::istringstream lines(out.stdout_data);
  std::string fd_line, blocked, ignored;
  std::getline(lines, fd_line);
  std::getline(lines, blocked);
  std::getline(lines, ignored);
  EXPECT_EQ(fd_line, "closed");
  EXPECT_EQ(blocked, "SigBlk:\t0000000000000000");
  ASSERT_EQ(ignored.rfind("SigIgn:\t", 0), 0u);
  unsigned long long mask = std::stoull(ignored.substr(8), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << ignored;
}

TEST_F(ProcessTest, ChildLeadsItsOwnProcessGroup) {
  auto out = run(ProcessOptions::shell("echo $$ $(cut -d' ' -f5 /proc/$$/stat)"));
  std::istringstream in(out.stdout_data);
  int pid = 0, pgid = 0;
  in >> pid >> pgid;
  EXPECT_GT(pid, 0);
  EXPECT_EQ(pid, pgid);
  EXPECT_NE(pgid, ::getpgrp());
}

TEST_F(ProcessTest, TimeOutKillsAStubbornChildAndItsGrandchildren) {
  // The shell and one grandchild ignore SIGTERM; everything must still go.
  auto o = ProcessOptions::shell(
      "trap '' TERM; echo $$; (trap '' TERM; sleep 1000) & sleep 1000 & (sh -c 'sleep 1000' &); wait");
  o.timeout = 300ms;
  o.kill_grace = 100ms;
  auto start = std::chrono::steady_clock::now();
  auto out = run(o);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(out.timed_out);
  EXPECT_FALSE(out.cancelled);
  EXPECT_EQ(out.signal, SIGKILL);
  EXPECT_LT(elapsed, 5s);
  int pgid = std::stoi(out.stdout_data);
  // Reparented grandchildren die at once but may need a moment to be reaped.
  std::vector<int> live;
  for (int i = 0; i < 200; ++i) {
    live = live_group_members(pgid);
    if (live.empty()) break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(live.empty()) << live.size() << " processes left in group " << pgid;
}

TEST_F(ProcessTest, CancellationKillsTheGroupPromptly) {
  CancellationToken cancel;
  auto h = rt.spawn(run_process(ProcessOptions::shell("echo $$; sleep 1000 & wait"), cancel));
  std::this_thread::sleep_for(50ms);
  cancel.cancel();
  auto out = rt.block_on(h.join());
  EXPECT_TRUE(out.cancelled);
  EXPECT_EQ(out.signal, SIGKILL);
  int pgid = std::stoi(out.stdout_data);
  for (int i = 0; i < 200 && !live_group_members(pgid).empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(live_group_members(pgid).empty());
}

TEST_F(ProcessTest, BackgroundLeftoversNeitherHoldTheRunNorSurviveIt) {
  // The sleeper keeps stdout open after the shell exits.
  auto start = std::chrono::steady_clock::now();
  auto out = run(ProcessOptions::shell("echo $$; sleep 1000 &"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(out.exit_code, 0);
  int pgid = std::stoi(out.stdout_data);
  for (int i = 0; i < 200 && !live_group_members(pgid).empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(live_group_members(pgid).empty());
}

TEST_F(ProcessTest, DroppingTheChildKillsAndReapsIt) {
  int pid = rt.block_on([]() -> Awaitable<int> {
    auto ex = co_await boost::asio::this_coro::executor;
    Child child = Child::spawn(ex, ProcessOptions::shell("sleep 1000"));
    co_return child.pid();
  }());
  // Reaped: the pid is no longer ours to wait for.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(live_group_members(pid).empty());
}

TEST_F(ProcessTest, AbortingTheRunningTaskKillsTheChild) {
  auto h = rt.spawn(run_process(ProcessOptions::shell("echo $$; sleep 1000")));
  std::this_thread::sleep_for(50ms);
  rt.block_on(h.abort());
  // The pid went out on stdout, which the abort discarded; look for the sleeper instead.
  for (int i = 0; i < 200; ++i) {
    bool any = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream cmd(entry.path() / "cmdline");
      std::string line;
      std::getline(cmd, line, '\0');
      std::string arg;
      std::getline(cmd, arg, '\0');
      if (line == "/bin/sh" && arg == "-c") {
        std::string script;
        std::getline(cmd, script, '\0');
        if (script == "echo $$; sleep 1000") any = true;
      }
    }
    if (!any) return;
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "the aborted child is still running";
}

TEST_F(ProcessTest, OtherChildrenOfTheHostAreNeverReaped) {
  pid_t other = -1;
  char sh[] = "/bin/sh", c[] = "-c", script[] = "exit 7";
  char* argv[] = {sh, c, script, nullptr};
  ASSERT_EQ(::posix_spawn(&other, "/bin/sh", nullptr, nullptr, argv, environ), 0);
  std::this_thread::sleep_for(50ms);  // it has exited and waits to be reaped
  for (int i = 0; i < 3; ++i) run(args({"true"}));
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST_F(ProcessTest, SpawnFailuresAreErrors) {
  EXPECT_THROW(run(args({"nyx-no-such-program"})), nyx::Error);
  auto o = args({"true"});
  o.cwd = "/nonexistent/nyx";
  try {
    run(o);
    ADD_FAILURE() << "no error";
  } catch (const nyx::Error& e) {
    EXPECT_NE(std::string(e.what()).find("working directory /nonexistent/nyx"), std::string::npos)
        << e.what();
  }
  EXPECT_THROW(run(args({})), nyx::Error);
}

}  // namespace
}  // namespace nyx::async
