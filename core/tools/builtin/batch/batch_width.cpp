/*
 * Folds the capabilities of a batch's calls into one width, asking per call because the arguments
 * can change the answer.
 */
#include "core/tools/builtin/batch/batch_width.hpp"

#include <algorithm>
#include <limits>

namespace nyx::tools::builtin {

std::uint64_t batch_width(const ToolInvoker& invoker, const std::vector<BatchInvocation>& calls,
                          std::uint64_t requested_concurrency) {
  std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max();
  for (const BatchInvocation& call : calls) {
    const auto caps = invoker.capabilities(call.tool, call.args);
    if (!caps || !caps->read_only || !caps->parallel_safe || !caps->batchable || caps->parallel_width <= 1) {
      return 1;
    }
    smallest = std::min(smallest, caps->parallel_width);
  }
  // Widths 16 and 8 with a request of 100 give 8; a request of 0 is raised to 1.
  return std::max<std::uint64_t>(1, std::min(smallest, requested_concurrency));
}

}  // namespace nyx::tools::builtin
