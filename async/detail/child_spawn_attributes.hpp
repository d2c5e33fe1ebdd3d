#pragma once

// The signal and process-group set-up every child this runtime spawns gets.
#include <signal.h>
#include <spawn.h>

namespace nyx::async::detail {

// The child starts with nothing blocked, every catchable signal at its default
// (a SIGPIPE a host ignores comes back) and in a process group of its own, so
// the whole group can be killed at once.
inline void set_child_spawn_attributes(posix_spawnattr_t& attr) {
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

}  // namespace nyx::async::detail
