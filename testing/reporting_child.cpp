/*
 * Starts a program with its standard output on a pipe and gathers what it writes in text_. Only
 * wait_for_line() and kill_and_reap() read the pipe; lines() just cuts the text gathered so far.
 */
#include "testing/reporting_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

extern char** environ;

namespace nyx::testing {

ReportingChild::ReportingChild(const std::vector<std::string>& argv) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child, while the dup2 copy on its standard
  // output stays open. The parent must close its own write end too, or reads would never reach end
  // of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The path is used as given, without a PATH search.
  const int rc = ::posix_spawn(&pid_, argv.at(0).c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_ = fds[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("spawn failed: " + argv.at(0));
  }
}

ReportingChild::~ReportingChild() {
  if (pid_ > 0) kill_and_reap();
  ::close(out_);
}

bool ReportingChild::wait_for_line() {
  // One read may bring several lines; the next call then waits for a line beyond all of them.
  const std::size_t lines = line_count();
  while (line_count() == lines) {
    pollfd p{out_, POLLIN, 0};
    // The limit is 120 seconds for each wait for bytes, not for the whole line.
    if (::poll(&p, 1, 120'000) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    text_.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

bool ReportingChild::kill_and_reap() {
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Keeps the destructor from signalling a pid that is already reaped and may be reused.
  pid_ = -1;
  // Bytes written before the kill remain in the pipe and still count.
  for (char buf[4096];;) {
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) break;
    text_.append(buf, static_cast<std::size_t>(n));
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::vector<std::string> ReportingChild::lines() const {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text_.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text_.substr(start, nl - start));
  }
  return out;
}

std::size_t ReportingChild::line_count() const {
  return static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n'));
}

}  // namespace nyx::testing
