#pragma once

#include <sys/types.h>

namespace nyx::testing {

// The pid of a child that has exited and been reaped: a process that is gone.
pid_t exited_process_pid();

}  // namespace nyx::testing
