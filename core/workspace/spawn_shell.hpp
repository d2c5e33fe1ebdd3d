#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "async/task.hpp"

namespace nyx::workspace {

// A shell command started by spawn_shell: "bash -c <command>" in its own
// process group (group id = its pid), stdout and stderr on non-blocking pipes
// the caller reads as data comes. Dropping it before wait() has reaped the
// shell kills the whole group and reaps the shell; after a normal end,
// processes the command left in the background keep running.
class ShellChild {
 public:
  ShellChild(ShellChild&&) noexcept;
  ShellChild& operator=(ShellChild&&) noexcept;
  ~ShellChild();

  int pid() const;
  // The read ends; reset by the caller once finished with.
  std::optional<boost::asio::posix::stream_descriptor>& stdout_pipe();
  std::optional<boost::asio::posix::stream_descriptor>& stderr_pipe();

  // Waits for the shell to exit and reaps it: its exit status, or -1 when a
  // signal ended it. Throws nyx::Error with the system error's text.
  boost::asio::awaitable<int> wait();

  // SIGKILL to the whole group and the shell; nothing once it is reaped.
  void kill_group();

 private:
  friend ShellChild spawn_shell(const async::Executor&, std::string_view, int,
                                const std::map<std::string, std::string>*);
  struct State;
  explicit ShellChild(std::shared_ptr<State> s);
  std::shared_ptr<State> s_;
};

// Starts "bash" with "-c" and `command` in the directory `cwd_dir` (a
// descriptor, entered by fchdir: no path is looked up again, so nothing
// swapped in by name can move the start elsewhere): the host's environment with
// `env` set over it, standard input from /dev/null (a command must never read
// the host's own input), no other descriptor of the host. Throws nyx::Error
// with the system error's text when it cannot start.
ShellChild spawn_shell(const async::Executor& ex, std::string_view command, int cwd_dir,
                       const std::map<std::string, std::string>* env = nullptr);

}  // namespace nyx::workspace
