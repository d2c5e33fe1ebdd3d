/*
 * Holds the parts of the ordered runner that do not depend on the branch's value type, so its
 * templates can call them. They map a finished task back to its item, put join errors into words,
 * log index trouble and recognise cancellation.
 */
#include "core/ordered_parallel/run_ordered_parallel.hpp"

#include "base/log.hpp"

namespace nyx::ordered_parallel {

namespace {
constexpr std::string_view kOrderedParallelLogTarget = "nyx_code_core::ordered_parallel";
}

std::optional<std::size_t> take_ordered_index(std::unordered_map<std::uint64_t, std::size_t>& task_indices,
                                              std::uint64_t task_id) {
  auto it = task_indices.find(task_id);
  if (it == task_indices.end()) return std::nullopt;
  // Copied out first, because erase() invalidates the iterator.
  const std::size_t index = it->second;
  task_indices.erase(it);
  return index;
}

namespace detail {

std::string join_error_text(const std::exception_ptr& error, bool aborted) {
  // An abort has a fixed text, and the exception is not looked at.
  if (aborted) return async::TaskAborted().what();
  return panic_payload_to_string(error);
}

void log_untracked_join_failure(const std::string& error) {
  NYX_LOG(Error, kOrderedParallelLogTarget, "ordered parallel join failed without a tracked index",
          {"error", error});
}

void log_mismatched_index(std::size_t tracked_index, std::size_t reported_index) {
  NYX_LOG(Error, kOrderedParallelLogTarget, "ordered parallel branch returned a mismatched task index",
          {"tracked_index", tracked_index}, {"reported_index", reported_index});
}

// guarded_branch rethrows what this accepts, which becomes JoinFailed; other exceptions become
// Panicked.
bool is_cancellation(const std::exception_ptr& error) { return async::is_operation_aborted(error); }

}  // namespace detail

}  // namespace nyx::ordered_parallel
