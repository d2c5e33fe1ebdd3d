#pragma once

#include <memory>

#include "core/permissions/permission_checker.hpp"

namespace nyx::agent {
struct AgentConfig;
}

namespace nyx::child_run {

// What a run may do, as one checker, for the runs it delegates to: its own
// checker with the gate's restriction by active skills folded in, so a tool
// that no active skill of the run allows stays denied one level down. The
// skills are read at every check, as the gate reads them; besides them, no
// checker of the run means what the gate does without one (ask). The run's
// checker itself when no skill restricts its tools.
std::shared_ptr<permissions::PermissionChecker> run_permission_checker(const agent::AgentConfig& run);

}  // namespace nyx::child_run
