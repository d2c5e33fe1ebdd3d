#pragma once

// Child processes that are always killed and reaped.
//
//   ProcessOptions opts;
//   opts.argv = {"git", "status", "--porcelain"};
//   opts.cwd = repo;
//   opts.timeout = 30s;
//   ProcessOutput out = co_await run_process(opts, token);
//
// The child runs in its own process group, with stdin from /dev/null (or a
// pipe fed with `stdin_data`), stdout and stderr on pipes read asynchronously,
// every other descriptor closed, the signal mask cleared and SIGPIPE back to
// its default. No shell is involved unless the caller builds the command with
// ProcessOptions::shell(). On time-out or cancellation the whole group gets
// SIGTERM (when a grace period is set) and then SIGKILL. Destroying the Child
// SIGKILLs whatever is left of its group, also background processes of a
// child that exited on its own, then reaps the child with waitpid on its own
// pid (on the blocking pool when a worker drops it): no SIGCHLD handler is
// installed and no other child of the host is ever reaped. The child is
// reaped only then, so its pid, which is the group id, cannot be reused while
// the group may still be signalled.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation_token.hpp"
#include "async/clock.hpp"
#include "async/task.hpp"

namespace nyx::async {

struct ProcessOptions {
  // argv[0] is the program, searched in this process's PATH when it has no '/'.
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> cwd;

  // The child's environment: this process's environment unless `clear_env`,
  // then minus `env_remove`, then `env` set over it.
  bool clear_env = false;
  std::vector<std::string> env_remove;
  std::map<std::string, std::string> env;

  // Bytes written to the child's stdin, which is then closed; nullopt: /dev/null.
  std::optional<std::string> stdin_data;
  // stdin on a pipe left open for a caller that talks to the child through
  // take_pipes(); stdin_data is then ignored.
  bool stdin_pipe = false;

  // Bytes kept per output stream; the rest is read and discarded.
  std::size_t output_limit = 1 << 20;

  // Time allowed for the whole run; nullopt: no limit.
  std::optional<Clock::Duration> timeout;
  // Between SIGTERM and SIGKILL when the group is stopped; zero: SIGKILL at once.
  Clock::Duration kill_grace{0};

  // {"/bin/sh", "-c", command}: the only way a shell gets involved.
  static ProcessOptions shell(std::string command);
};

struct ProcessOutput {
  // Set when the child exited on its own.
  std::optional<int> exit_code;
  // Set when a signal ended it (also our SIGKILL after a time-out).
  std::optional<int> signal;
  std::string stdout_data;
  std::string stderr_data;
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  bool timed_out = false;
  bool cancelled = false;

  bool success() const { return exit_code == 0; }
};

// The parent's ends of a child's pipes, non-blocking and close-on-exec; -1
// where there is none. Whoever takes them closes them.
struct ChildPipes {
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// A running child. Destroying it kills what is left of its process group and reaps it.
class Child {
 public:
  // Starts the child with its pipes on `ex`. Throws nyx::Error when it cannot
  // be started (program not found, bad working directory, ...).
  static Child spawn(const Executor& ex, const ProcessOptions& options);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  int pid() const;

  // Hands the pipes over to the caller, for a child it talks to as it runs;
  // wait() and kill() then collect no output. Once only.
  ChildPipes take_pipes();

  // Feeds stdin, collects output and waits for the child to exit. When the
  // child has exited, output still arriving from processes it left behind is
  // read for a short while (on `clock`) at most; what the pipes hold then is
  // taken too, and a stream with more waiting than that is marked truncated.
  // Cancelling the wait leaves the child running.
  boost::asio::awaitable<ProcessOutput> wait(std::shared_ptr<Clock> clock = Clock::real());

  // Stops the whole group (SIGTERM, `grace`, SIGKILL; SIGKILL at once with a
  // zero grace), reaps the child and returns what it had written.
  boost::asio::awaitable<ProcessOutput> kill(Clock::Duration grace = Clock::Duration::zero(),
                                             std::shared_ptr<Clock> clock = Clock::real());

 private:
  struct State;
  explicit Child(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// Runs a child to its end, its time-out or the cancellation of `cancel`, on
// the caller's executor; `clock` times the time-out, the kill grace and the
// drain window. Spawn failures throw nyx::Error.
boost::asio::awaitable<ProcessOutput> run_process(ProcessOptions options,
                                                  CancellationToken cancel = CancellationToken(),
                                                  std::shared_ptr<Clock> clock = Clock::real());

}  // namespace nyx::async
