/*
 * Starts a bash command with posix_spawn and gives the caller a handle to read its output, wait
 * for its end and kill its process group. spawn_shell makes two pipes, describes the child's
 * descriptors and environment, and stores the read ends and, where the kernel offers one, a pidfd
 * in a shared state. Reaping and killing go through one mutex in that state, because a reaped pid
 * may be given to another process and must not be signalled again.
 */
#include "core/workspace/spawn_shell.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/detail/child_spawn_attributes.hpp"
#include "async/reap_killed_child.hpp"
#include "base/error.hpp"
#include "base/fs/os_error.hpp"

extern char** environ;

namespace nyx::workspace {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

// Shared by the handle and a running wait(), so the destructor's kill happens only when the last
// of them lets go.
struct ShellChild::State {
  explicit State(async::Executor e) : ex(std::move(e)) {}
  ~State() {
    // Without a started shell pid is -1, and kill(-1, SIGKILL) would reach every process this one
    // may signal.
    if (pid <= 0) return;
    std::lock_guard lock(mu);
    if (reaped) return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    async::reap_killed_child(pid);  // on the blocking pool when a worker drops it
  }

  async::Executor ex;
  pid_t pid = -1;
  std::optional<Descriptor> out, err, pidfd;
  std::mutex mu;  // the shell may be reaped by wait() on one thread and dropped on another
  bool reaped = false;
  int exit_code = -1;

  // Reaps the shell when it has exited; true once reaped.
  bool try_reap() {
    std::lock_guard lock(mu);
    if (reaped) return true;
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == 0) return false;
    if (r < 0) {
      // An interrupted call counts as "not exited yet"; the loops in wait() simply try again.
      if (errno == EINTR) return false;
      throw Error(fs::os_error_text(errno));
    }
    reaped = true;
    exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return true;
  }
};

ShellChild::ShellChild(std::shared_ptr<State> s) : s_(std::move(s)) {}
ShellChild::ShellChild(ShellChild&&) noexcept = default;
ShellChild& ShellChild::operator=(ShellChild&&) noexcept = default;
ShellChild::~ShellChild() = default;

int ShellChild::pid() const { return s_->pid; }
std::optional<Descriptor>& ShellChild::stdout_pipe() { return s_->out; }
std::optional<Descriptor>& ShellChild::stderr_pipe() { return s_->err; }

void ShellChild::kill_group() {
  // Held across both signals, so that wait() on another thread cannot reap the shell in between
  // and free its pid.
  std::lock_guard lock(s_->mu);
  if (s_->reaped) return;
  ::kill(-s_->pid, SIGKILL);
  ::kill(s_->pid, SIGKILL);
}

asio::awaitable<int> ShellChild::wait() {
  // This copy keeps the state alive while the coroutine is suspended, even if the handle is
  // destroyed meanwhile.
  auto s = s_;
  if (s->pidfd) {
    // A pidfd turns readable when its process exits. Trying first lets a shell that is already
    // gone, or a second wait() after the reaping, return without suspending.
    while (!s->try_reap()) {
      auto readable = s->pidfd->async_wait(Descriptor::wait_read, asio::use_awaitable);
      co_await std::move(readable);
    }
    co_return s->exit_code;
  }
  // Without pidfd: poll, backing off.
  auto delay = std::chrono::milliseconds(1);
  asio::steady_timer timer(s->ex);
  while (!s->try_reap()) {
    timer.expires_after(delay);
    auto tick = timer.async_wait(asio::use_awaitable);
    co_await std::move(tick);
    // The delays run 1, 2, 4, 8, 16, 32 and then 50 ms, since 64 is capped.
    delay = std::min(delay * 2, std::chrono::milliseconds(50));
  }
  co_return s->exit_code;
}

namespace {

std::array<int, 2> make_pipe() {
  std::array<int, 2> fds{-1, -1};
  // Close-on-exec is set at creation, so a process started meanwhile by another thread cannot
  // inherit a write end across exec and hold back end of file.
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) throw Error(fs::os_error_text(errno));
  return fds;
}

std::vector<std::string> environment(const std::map<std::string, std::string>* extra) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    // emplace keeps the first of duplicate names, while the assignment below lets `extra` replace
    // a host value. Entries without "=" are dropped.
    if (eq != std::string_view::npos) vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  if (extra) {
    for (const auto& [k, v] : *extra) vars[k] = v;
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

ShellChild spawn_shell(const async::Executor& ex, std::string_view command, int cwd_dir,
                       const std::map<std::string, std::string>* env) {
  auto out = make_pipe();
  std::array<int, 2> err{-1, -1};
  // Plain descriptors have no owner yet, so a failure of the second pipe must close the first by
  // hand.
  try {
    err = make_pipe();
  } catch (...) {
    ::close(out[0]);
    ::close(out[1]);
    throw;
  }
  auto close_all = [&] {
    for (int fd : {out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) ::close(fd);
    }
  };

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Before the descriptors go: the directory is one of them.
  ::posix_spawn_file_actions_addfchdir_np(&actions, cwd_dir);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  async::detail::set_child_spawn_attributes(attr);

  std::string cmd(command);
  std::array<char*, 4> argv{const_cast<char*>("bash"), const_cast<char*>("-c"), cmd.data(), nullptr};
  auto vars = environment(env);
  std::vector<char*> envp;
  envp.reserve(vars.size() + 1);
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "bash", &actions, &attr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself, so the text comes from rc and not from errno.
  if (rc != 0) {
    close_all();
    throw Error(fs::os_error_text(rc));
  }
  ::close(out[1]);
  ::close(err[1]);
  // With the parent's write ends closed above, end of file arrives once the shell and everything
  // that inherited its output have closed theirs.
  for (int fd : {out[0], err[0]}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // A roomier pipe lets a chatty command run ahead of the reader instead of
    // stalling every 64 KiB; refused above the system's limit, which is fine.
    ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  }
  auto state = std::make_shared<ShellChild::State>(ex);
  state->pid = pid;
  state->out.emplace(ex, out[0]);
  state->err.emplace(ex, err[0]);
  // Where the kernel lacks this call it gives -1, pidfd stays empty and wait() falls back to
  // polling.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    state->pidfd.emplace(ex, pidfd);
  }
  return ShellChild(std::move(state));
}

}  // namespace nyx::workspace
