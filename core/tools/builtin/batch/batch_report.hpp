#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/json/value.hpp"
#include "core/tools/builtin/batch/batch_arguments.hpp"
#include "core/tools/tool_output.hpp"
#include "core/tools/tool_result.hpp"

namespace nyx::tools::builtin {

// Metadata of a nested call longer than this, as compact JSON, is recorded
// as a summary.
inline constexpr std::size_t kMaxBatchRecordMetadataBytes = 4096;

struct BatchOutcome {
  const BatchInvocation* invocation = nullptr;
  ToolResult result;
};

// The metadata as a record keeps it: whole when its compact text fits,
// else "truncated", "original_bytes" and those of "status",
// "engine_selection_source", "selected_engines", "engine_fallback" and
// "artifact" that still fit.
json::Value batch_record_metadata(const json::Value& metadata);

// The batch's answer: one section per call in input order, the retry hint
// after a partial failure, and the metadata with a record per call. Fails
// (with partial_failure) only when every call failed.
ToolOutput batch_output(const std::vector<BatchOutcome>& outcomes, std::uint64_t requested_concurrency,
                        std::uint64_t applied_concurrency);

}  // namespace nyx::tools::builtin
