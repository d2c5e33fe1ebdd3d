#include "async/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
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

// Waits until group `pgid` has no live process: a killed process takes a
// moment to die. False when some member is still alive after 30 s.
bool group_gone(int pgid) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    auto live = live_group_members(pgid);
    if (live.empty()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    for (int pid : live) {
      int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (fd < 0) continue;  // gone already
      pollfd ended{fd, POLLIN, 0};
      ::poll(&ended, 1, 1000);  // readable once the process has exited
      ::close(fd);
    }
  }
}

// A named pipe through which a child tells the test it has reached a point
// (or the test tells a child to go on). The test holds both ends, so neither
// side's open blocks and the test never reads end of file.
class Fifo {
 public:
  Fifo() {
    std::string dir_template = (std::filesystem::temp_directory_path() / "nyx-fifo-XXXXXX").string();
    dir_ = ::mkdtemp(dir_template.data());
    path_ = dir_ + "/fifo";
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
  }
  ~Fifo() {
    ::close(fd_);
    std::filesystem::remove_all(dir_);
  }
  const std::string& path() const { return path_; }

  // The next line written into it; nothing when none comes within 30 s.
  std::optional<std::string> read_line() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string line;
    for (;;) {
      char c = 0;
      if (::read(fd_, &c, 1) == 1) {
        if (c == '\n') return line;
        line += c;
        continue;
      }
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd readable{fd_, POLLIN, 0};
      ::poll(&readable, 1, static_cast<int>(left.count()));
    }
  }
  void write_line(const std::string& text) {
    std::string line = text + "\n";
    EXPECT_EQ(::write(fd_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

 private:
  std::string dir_;
  std::string path_;
  int fd_ = -1;
};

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
  Fifo ready;
  auto o = ProcessOptions::shell(
      "trap '' TERM; echo $$; (trap '' TERM; sleep 1000) & sleep 1000 & "
      "(sh -c 'sleep 1000' &); echo > " +
      ready.path() + "; wait");
  o.timeout = 300ms;
  o.kill_grace = 100ms;
  auto clock = std::make_shared<ManualClock>();
  auto h = rt.spawn(run_process(o, CancellationToken(), clock));
  ASSERT_TRUE(ready.read_line());
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(300ms);  // the time-out: SIGTERM, which everything ignores
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(100ms);  // the grace: SIGKILL
  auto out = rt.block_on(h.join());
  EXPECT_TRUE(out.timed_out);
  EXPECT_FALSE(out.cancelled);
  EXPECT_EQ(out.signal, SIGKILL);
  int pgid = std::stoi(out.stdout_data);
  EXPECT_TRUE(group_gone(pgid)) << live_group_members(pgid).size() << " processes left in group " << pgid;
}

TEST_F(ProcessTest, CancellationKillsTheGroupPromptly) {
  CancellationToken cancel;
  Fifo ready;
  auto h = rt.spawn(
      run_process(ProcessOptions::shell("echo $$; sleep 1000 & echo > " + ready.path() + "; wait"), cancel));
  ASSERT_TRUE(ready.read_line());
  cancel.cancel();
  auto out = rt.block_on(h.join());
  EXPECT_TRUE(out.cancelled);
  EXPECT_EQ(out.signal, SIGKILL);
  int pgid = std::stoi(out.stdout_data);
  EXPECT_TRUE(group_gone(pgid));
}

TEST_F(ProcessTest, BackgroundLeftoversNeitherHoldTheRunNorSurviveIt) {
  // The sleeper keeps stdout open after the shell exits: the run ends with
  // the drain window, on the run's clock.
  auto clock = std::make_shared<ManualClock>();
  auto h = rt.spawn(run_process(ProcessOptions::shell("echo $$; sleep 1000 &"), CancellationToken(), clock));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance_to_next();
  auto out = rt.block_on(h.join());
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_FALSE(out.stdout_truncated);
  int pgid = std::stoi(out.stdout_data);
  EXPECT_TRUE(group_gone(pgid));
}

TEST(ProcessDrain, OutputLeftInThePipeWhenTheWindowEndsIsKept) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  auto clock = std::make_shared<ManualClock>();
  Fifo go, written;
  // The shell exits at once; what it leaves behind keeps stdout open and
  // writes into it only when told.
  auto o = ProcessOptions::shell("(read x < " + go.path() + "; head -c 60000 /dev/zero; echo > " +
                                 written.path() + "; sleep 1000) & exit 0");
  auto h = rt.spawn([](ProcessOptions o, std::shared_ptr<Clock> clock) -> Awaitable<ProcessOutput> {
    auto ex = co_await boost::asio::this_coro::executor;
    Child child = Child::spawn(ex, o);
    auto wait = child.wait(clock);
    co_return co_await std::move(wait);
  }(o, clock));
  ASSERT_TRUE(clock->wait_for_sleepers(1));  // the shell is gone: the drain window runs

  // The only worker is held while the bytes arrive and the window ends, so
  // the readers never get to them.
  std::promise<void> holding, release;
  rt.spawn([](std::promise<void>* holding, std::shared_future<void> release) -> Awaitable<void> {
      holding->set_value();
      release.wait();
      co_return;
    }(&holding, release.get_future().share()))
      .detach();
  holding.get_future().wait();
  go.write_line("go");
  ASSERT_TRUE(written.read_line());
  clock->advance_to_next();
  release.set_value();

  auto out = rt.block_on(h.join());
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stdout_data.size(), 60000u);
  EXPECT_FALSE(out.stdout_truncated);
}

// Whether `pid` is still a child of ours waiting to be reaped; waits for it to
// have exited (killed) first.
bool killed_and_unreaped(int pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) return false;
  return info.si_pid == pid && info.si_code == CLD_KILLED;
}

TEST_F(ProcessTest, DroppingTheChildKillsAndReapsIt) {
  Child child = rt.block_on([]() -> Awaitable<Child> {
    auto ex = co_await boost::asio::this_coro::executor;
    co_return Child::spawn(ex, ProcessOptions::shell("sleep 1000"));
  }());
  const int pid = child.pid();
  { Child dropped = std::move(child); }  // off the runtime: reaped before the drop returns
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(group_gone(pid));
}

TEST(ProcessReap, AWorkerDroppingTheChildLeavesTheWaitToTheBlockingPool) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  // The pool's only thread is held, so whatever the drop queued for it waits.
  std::promise<void> entered, gate;
  auto opened = gate.get_future().share();
  auto held = rt.spawn(spawn_blocking_on(rt.blocking_executor(), [&entered, opened] {
    entered.set_value();
    opened.wait();
  }));
  entered.get_future().wait();
  const int pid = rt.block_on([]() -> Awaitable<int> {
    auto ex = co_await boost::asio::this_coro::executor;
    Child child = Child::spawn(ex, ProcessOptions::shell("sleep 1000"));
    co_return child.pid();
  }());
  EXPECT_TRUE(killed_and_unreaped(pid));  // the worker did not wait for it
  gate.set_value();
  rt.block_on(held.join());
  // One pool thread runs its jobs in order: the reap came before this one.
  rt.block_on(spawn_blocking_on(rt.blocking_executor(), [] {}));
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(group_gone(pid));
}

TEST_F(ProcessTest, AbortingTheRunningTaskKillsTheChild) {
  // The abort lands once the child runs, never before its spawn.
  Fifo started;
  auto h = rt.spawn(run_process(ProcessOptions::shell("echo $$ > " + started.path() + "; sleep 1000")));
  auto pid = started.read_line();
  ASSERT_TRUE(pid);
  const int pgid = std::stoi(*pid);
  ASSERT_FALSE(live_group_members(pgid).empty());
  rt.block_on(h.abort());
  EXPECT_TRUE(group_gone(pgid));
}

TEST_F(ProcessTest, OtherChildrenOfTheHostAreNeverReaped) {
  pid_t other = -1;
  char sh[] = "/bin/sh", c[] = "-c", script[] = "exit 7";
  char* argv[] = {sh, c, script, nullptr};
  ASSERT_EQ(::posix_spawn(&other, "/bin/sh", nullptr, nullptr, argv, environ), 0);
  // It has exited and waits to be reaped (not reaped by this wait).
  siginfo_t exited{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(other), &exited, WEXITED | WNOWAIT), 0);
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
