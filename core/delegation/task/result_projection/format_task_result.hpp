#pragma once

#include "core/delegation/task/result_projection/compact_task_output.hpp"
#include "core/delegation/task/task_result.hpp"

namespace nyx::tools::task {

// What the task tools hand the model for one finished child run: status,
// identifiers and the artifact reference, then the output (compacted when
// long). `truncated` is compact_task_output's flag.
ProjectedText format_task_result_for_context(const TaskResult& result);

}  // namespace nyx::tools::task
