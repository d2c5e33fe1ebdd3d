#pragma once

#include <cstdint>
#include <vector>

#include "core/tools/builtin/batch/batch_arguments.hpp"
#include "core/tools/tool_invoker.hpp"

namespace nyx::tools::builtin {

// How many calls of the batch may be in flight at once: the smallest
// capability width, lowered to the requested concurrency, when every call's
// tool is known to the invoker and is read-only, parallel-safe and batchable
// with a width above 1; otherwise 1 (a single write or unknown tool makes
// the whole batch serial).
std::uint64_t batch_width(const ToolInvoker& invoker, const std::vector<BatchInvocation>& calls,
                          std::uint64_t requested_concurrency);

}  // namespace nyx::tools::builtin
