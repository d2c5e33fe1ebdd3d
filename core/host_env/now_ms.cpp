/*
 * Reads the system clock directly, so a Clock placed in a HostEnv has no effect here.
 */
#include "core/host_env/now_ms.hpp"

#include "base/time/clock.hpp"
#include "core/host_env/host_env.hpp"

namespace nyx::subagent_task_tracker {

std::uint64_t now_ms() { return host_env::unix_millis(time::now()); }

}  // namespace nyx::subagent_task_tracker
