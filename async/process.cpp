#include "async/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "async/detail/child_spawn_attributes.hpp"
#include "async/reap_killed_child.hpp"
#include "async/select.hpp"
#include "base/error.hpp"

extern char** environ;

namespace nyx::async {

namespace {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;
using namespace std::chrono_literals;

// How long output is still read once the child is gone: processes it left
// behind may hold the pipes open indefinitely.
constexpr auto kDrainWindow = 100ms;

std::string errno_text(int err) { return std::strerror(err); }

// A pipe whose ends close on exec; the child gets its end through dup2.
std::array<int, 2> make_pipe() {
  std::array<int, 2> fds{-1, -1};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) throw nyx::Error("Failed to create a pipe: " + errno_text(errno));
  return fds;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::vector<std::string> child_environment(const ProcessOptions& o) {
  std::map<std::string, std::string> vars;
  if (!o.clear_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      auto eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }
  for (const auto& name : o.env_remove) vars.erase(name);
  for (const auto& [k, v] : o.env) vars[k] = v;
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

ProcessOptions ProcessOptions::shell(std::string command) {
  ProcessOptions o;
  o.argv = {"/bin/sh", "-c", std::move(command)};
  return o;
}

struct Child::State {
  struct Stream {
    std::optional<Descriptor> pipe;
    std::string data;
    bool truncated = false;
    bool eof = false;

    // Keeps what fits under `limit`; the rest marks the stream truncated.
    void keep(const char* bytes, std::size_t n, std::size_t limit) {
      std::size_t room = limit > data.size() ? limit - data.size() : 0;
      data.append(bytes, std::min(room, n));
      if (n > room) truncated = true;
    }
  };

  explicit State(Executor e) : ex(std::move(e)) {}
  ~State() { kill_and_reap(); }

  Executor ex;
  pid_t pid = -1;
  std::size_t limit = 0;
  Stream out, err;
  std::optional<Descriptor> in;
  std::string stdin_data;
  std::optional<Descriptor> pidfd;  // readable once the child has exited

  // The child is reaped only when the State goes: until then it stays a zombie
  // after exiting, which keeps its pid (the group id) from being reused, so
  // signalling the group can never hit a stranger.
  std::mutex mu;  // guards the fields below: a Child may die on any thread
  bool exited = false;
  bool reaped = false;
  std::optional<int> exit_code;
  std::optional<int> signal;

  // True once the child has exited (recording how), without reaping it.
  bool has_exited() {
    std::lock_guard lock(mu);
    if (exited) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) return false;
      exited = true;  // ECHILD: the host reaps children itself (SIGCHLD ignored); the status is lost
      return true;
    }
    if (info.si_pid != pid) return false;
    exited = true;
    if (info.si_code == CLD_EXITED) {
      exit_code = info.si_status;
    } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
      signal = info.si_status;
    }
    return true;
  }

  void signal_group(int sig) {
    std::lock_guard lock(mu);
    if (!reaped) ::kill(-pid, sig);
  }

  // Kills whatever is left of the group, then reaps the child (on the
  // blocking pool when a worker drops it).
  void kill_and_reap() {
    if (pid <= 0) return;
    std::lock_guard lock(mu);
    if (reaped) return;
    ::kill(-pid, SIGKILL);
    reaped = true;
    reap_killed_child(pid);
  }
};

Child Child::spawn(const Executor& ex, const ProcessOptions& o) {
  if (o.argv.empty() || o.argv[0].empty()) throw nyx::Error("Failed to start process: empty command");
  const std::string& program = o.argv[0];
  auto fail = [&](const std::string& why) {
    return nyx::Error("Failed to start process " + program + ": " + why);
  };
  if (o.cwd) {
    struct stat st {};
    if (::stat(o.cwd->c_str(), &st) != 0)
      throw fail("working directory " + o.cwd->string() + ": " + errno_text(errno));
    if (!S_ISDIR(st.st_mode)) throw fail("working directory " + o.cwd->string() + " is not a directory");
  }

  auto state = std::make_shared<State>(ex);
  state->limit = o.output_limit;
  auto out = make_pipe();
  auto err = make_pipe();
  std::array<int, 2> in{-1, -1};
  const bool stdin_piped = o.stdin_pipe || o.stdin_data.has_value();
  if (stdin_piped) in = make_pipe();
  auto close_all = [&] {
    for (int* fd : {&out[0], &out[1], &err[0], &err[1], &in[0], &in[1]}) close_fd(*fd);
  };

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* t;
    ~Cleanup() {
      ::posix_spawn_file_actions_destroy(a);
      ::posix_spawnattr_destroy(t);
    }
  } cleanup{&actions, &attr};

  if (stdin_piped) {
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Whatever else this process has open (with or without close-on-exec) stays out.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (o.cwd) ::posix_spawn_file_actions_addchdir_np(&actions, o.cwd->c_str());

  detail::set_child_spawn_attributes(attr);

  std::vector<char*> argv;
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto env = child_environment(o);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  if (rc != 0) {
    close_all();
    throw fail(errno_text(rc));
  }
  state->pid = pid;
  close_fd(out[1]);
  close_fd(err[1]);
  close_fd(in[0]);
  state->out.pipe.emplace(ex, std::exchange(out[0], -1));
  state->err.pipe.emplace(ex, std::exchange(err[0], -1));
  if (stdin_piped) {
    state->in.emplace(ex, std::exchange(in[1], -1));
    if (!o.stdin_pipe) state->stdin_data = *o.stdin_data;
  }
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    state->pidfd.emplace(ex, pidfd);
  }
  return Child(std::move(state));
}

Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;  // State's destructor kills and reaps

int Child::pid() const { return s_->pid; }

ChildPipes Child::take_pipes() {
  auto release = [](std::optional<Descriptor>& d) {
    if (!d || !d->is_open()) return -1;
    int fd = d->release();
    d.reset();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
  };
  ChildPipes p;
  p.stdin_fd = release(s_->in);
  p.stdout_fd = release(s_->out.pipe);
  p.stderr_fd = release(s_->err.pipe);
  s_->out.eof = s_->err.eof = true;
  return p;
}

namespace {

// Templates over the (private) state type, deduced from the caller.
template <class S>
asio::awaitable<void> read_stream(std::shared_ptr<S> s, typename S::Stream* stream) {
  if (stream->eof || !stream->pipe) co_return;
  std::array<char, 16384> buf;
  for (;;) {
    auto read = stream->pipe->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(read);
    if (n > 0) stream->keep(buf.data(), n, s->limit);
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    if (ec) {  // end of file, or the pipe failed: nothing more will come
      stream->eof = true;
      stream->pipe->close();
      co_return;
    }
  }
}

template <class S>
asio::awaitable<void> write_stdin(std::shared_ptr<S> s) {
  if (!s->in) co_return;
  if (!s->stdin_data.empty()) {
    auto write = asio::async_write(*s->in, asio::buffer(s->stdin_data), asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(write);
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    // EPIPE: the child stopped reading; that is its business.
  }
  s->in->close();
  s->in.reset();
}

// Completes once the child has exited; does not reap it.
template <class S>
asio::awaitable<void> wait_exited(std::shared_ptr<S> s) {
  if (s->pidfd) {
    // Readable once the child has exited; has_exited() then records how.
    while (!s->has_exited()) {
      auto wait = s->pidfd->async_wait(Descriptor::wait_read, asio::use_awaitable);
      co_await std::move(wait);
    }
    co_return;
  }
  // No pidfd here: poll, gently backing off.
  auto delay = 1ms;
  asio::steady_timer timer(s->ex);
  while (!s->has_exited()) {
    timer.expires_after(delay);
    auto wait = timer.async_wait(asio::use_awaitable);
    co_await std::move(wait);
    delay = std::min<std::chrono::milliseconds>(delay * 2, 50ms);
  }
}

template <class S>
asio::awaitable<void> read_outputs(std::shared_ptr<S> s) {
  auto out = read_stream(s, &s->out);
  auto err = read_stream(s, &s->err);
  auto in = write_stdin(s);
  auto ex = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(out), asio::deferred),
                                                       asio::co_spawn(ex, std::move(err), asio::deferred),
                                                       asio::co_spawn(ex, std::move(in), asio::deferred));
  auto all = group.async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
  auto [order, e1, e2, e3] = co_await std::move(all);
  for (auto& e : {e1, e2, e3}) {
    if (e) std::rethrow_exception(e);
  }
}

template <class S>
asio::awaitable<void> exited_then(std::shared_ptr<S> s, Clock::Duration window,
                                  std::shared_ptr<Clock> clock) {
  auto exited = wait_exited(s);
  co_await std::move(exited);
  auto sleep = clock->sleep(window);
  co_await std::move(sleep);
}

// After the drain window, a pipe that a leftover process still holds open:
// takes what it holds now (at most one pipe's worth, so a writer that never
// stops cannot keep us here). Bytes still waiting after that are lost, and
// the stream says so.
template <class Stream>
void read_what_is_left(Stream& stream, std::size_t limit) {
  if (stream.eof || !stream.pipe || !stream.pipe->is_open()) return;
  boost::system::error_code ec;
  stream.pipe->non_blocking(true, ec);
  if (ec) return;
  const int fd = stream.pipe->native_handle();
  const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  std::size_t budget = capacity > 0 ? static_cast<std::size_t>(capacity) : std::size_t{1} << 16;
  std::array<char, 16384> buf;
  while (budget > 0) {
    std::size_t n = stream.pipe->read_some(asio::buffer(buf.data(), std::min(buf.size(), budget)), ec);
    if (n > 0) {
      stream.keep(buf.data(), n, limit);
      budget -= n;
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) return;
    if (ec) {  // end of file, or the pipe failed
      stream.eof = true;
      return;
    }
  }
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) stream.truncated = true;
}

template <class S>
ProcessOutput collect(const std::shared_ptr<S>& s) {
  ProcessOutput o;
  o.stdout_data = s->out.data;
  o.stderr_data = s->err.data;
  o.stdout_truncated = s->out.truncated;
  o.stderr_truncated = s->err.truncated;
  std::lock_guard lock(s->mu);
  o.exit_code = s->exit_code;
  o.signal = s->signal;
  return o;
}

// Reads output until both pipes end or, once the child is gone, the drain
// window passes; then takes what the pipes still hold.
template <class S>
asio::awaitable<void> drain(std::shared_ptr<S> s, std::shared_ptr<Clock> clock) {
  auto outputs = read_outputs(s);
  auto exited = exited_then(s, kDrainWindow, std::move(clock));
  auto done = select_biased(std::move(outputs), std::move(exited));
  co_await std::move(done);
  read_what_is_left(s->out, s->limit);
  read_what_is_left(s->err, s->limit);
  auto exit = wait_exited(s);
  co_await std::move(exit);
}

}  // namespace

asio::awaitable<ProcessOutput> Child::wait(std::shared_ptr<Clock> clock) {
  auto s = s_;
  auto d = drain(s, std::move(clock));
  co_await std::move(d);
  co_return collect(s);
}

asio::awaitable<ProcessOutput> Child::kill(Clock::Duration grace, std::shared_ptr<Clock> clock) {
  auto s = s_;
  {
    if (grace > Clock::Duration::zero()) {
      s->signal_group(SIGTERM);
      auto exited = wait_exited(s);
      auto limit = clock->sleep(grace);
      auto first = select_biased(std::move(exited), std::move(limit));
      co_await std::move(first);
    }
    // Also when the child went on SIGTERM: what it left in its group goes too.
    s->signal_group(SIGKILL);
  }
  auto d = drain(s, std::move(clock));
  co_await std::move(d);
  co_return collect(s);
}

asio::awaitable<ProcessOutput> run_process(ProcessOptions options, CancellationToken cancel,
                                           std::shared_ptr<Clock> clock) {
  auto ex = co_await asio::this_coro::executor;
  Child child = Child::spawn(ex, options);
  std::size_t ended_by = 0;
  if (options.timeout) {
    auto race = select_biased(child.wait(clock), cancel.cancelled(), clock->sleep(*options.timeout));
    auto r = co_await std::move(race);
    if (r.index() == 0) co_return std::get<0>(std::move(r));
    ended_by = r.index();
  } else {
    auto race = select_biased(child.wait(clock), cancel.cancelled());
    auto r = co_await std::move(race);
    if (r.index() == 0) co_return std::get<0>(std::move(r));
    ended_by = r.index();
  }
  auto stop = child.kill(options.kill_grace, clock);
  ProcessOutput out = co_await std::move(stop);
  out.cancelled = ended_by == 1;
  out.timed_out = ended_by == 2;
  co_return out;
}

}  // namespace nyx::async
