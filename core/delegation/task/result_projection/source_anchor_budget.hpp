#pragma once

#include <cstddef>
#include <vector>

#include "core/delegation/task/task_result.hpp"

namespace nyx::tools::task {

inline constexpr std::size_t kParallelSourceAnchorBudget = 64;

// How many of its first anchors each result reports, 64 over all results:
// successful results take theirs first, in result order, then failed ones.
std::vector<std::size_t> parallel_source_anchor_counts(const std::vector<TaskResult>& results);

}  // namespace nyx::tools::task
