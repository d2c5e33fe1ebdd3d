#pragma once

#include "core/records/step_outcome.hpp"

namespace nyx::tools::task {

// The result of one delegated child run. A task and a workflow step end in
// the same record, so a task's result is handed to a step's caller (and
// back) as it is.
using TaskResult = orchestration::StepOutcome;

}  // namespace nyx::tools::task
