#pragma once

#include <cstddef>

namespace nyx::system {

// The cores the calling thread may run on: its CPU affinity where the
// platform has one (taskset, a container's cpuset, both inherited from the
// process), else every online core; at least 1.
// Sizing thread pools from the machine's full count would put several
// threads on each allowed core, and they would only wake one another.
std::size_t usable_cores();

}  // namespace nyx::system
