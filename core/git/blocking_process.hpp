#pragma once

#include "async/process.hpp"

namespace nyx::git {

// Runs a child to its end on the calling thread, for code that already runs
// on the blocking pool (git helpers, the installation check). The child gets
// everything async::run_process gives it: its own group, stdin from
// /dev/null, no inherited descriptors, kill and reap. Throws nyx::Error when
// it cannot be started.
async::ProcessOutput run_process_blocking(async::ProcessOptions options);

// The operating system's part of a failure to start a child ("No such file
// or directory"), without the program name in front.
std::string spawn_failure_text(const std::exception& e);

}  // namespace nyx::git
