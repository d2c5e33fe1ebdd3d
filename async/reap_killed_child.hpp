#pragma once

// Reaping a child that has just been sent SIGKILL. The wait can take a while
// (a child in uninterruptible sleep dies only when its I/O ends), so on a
// runtime's worker it goes to that runtime's blocking pool; on any other
// thread it happens before the call returns.

#include <sys/types.h>

namespace nyx::async {

// Waits for `pid`, a child of this process that has been killed, and reaps
// it. A pool that shuts down before getting to the wait reaps as it drops it.
void reap_killed_child(pid_t pid);

}  // namespace nyx::async
