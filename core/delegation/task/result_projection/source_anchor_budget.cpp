/*
 * Shares one fixed anchor budget among the results of a parallel batch in two passes over the same
 * list, returning counts by result index.
 */
#include "core/delegation/task/result_projection/source_anchor_budget.hpp"

#include <algorithm>

namespace nyx::tools::task {

std::vector<std::size_t> parallel_source_anchor_counts(const std::vector<TaskResult>& results) {
  std::vector<std::size_t> counts(results.size(), 0);
  std::size_t budget = kParallelSourceAnchorBudget;
  // With a failed result of 40 anchors followed by a successful one of 50, the second gets 50 and
  // the first the remaining 14.
  for (const bool successful : {true, false}) {
    for (std::size_t i = 0; i < results.size() && budget > 0; ++i) {
      if (results[i].success != successful) continue;
      counts[i] = std::min(results[i].source_anchors.size(), budget);
      budget -= counts[i];
    }
  }
  return counts;
}

}  // namespace nyx::tools::task
