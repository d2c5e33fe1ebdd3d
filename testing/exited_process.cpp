/*
 * Forks a child that exits at once, and reaps it.
 */
#include "testing/exited_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

namespace nyx::testing {

pid_t exited_process_pid() {
  const pid_t pid = ::fork();
  // _exit skips the exit handlers and buffered output inherited from the parent.
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

}  // namespace nyx::testing
