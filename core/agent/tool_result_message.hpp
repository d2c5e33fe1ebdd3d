#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "core/agent/execution_state.hpp"
#include "core/llm/attachment.hpp"
#include "core/verification/report.hpp"

namespace nyx::agent {

// Appends the tool-result message for one call to the run's history: a plain
// one without images, the parts form with them.
void push_tool_result_message(ExecutionLoopState& state, std::string tool_call_id, std::string content,
                              bool is_error, std::vector<llm::Attachment> images);

// Picks a "verification_report" member out of a tool's metadata object and
// appends it to `reports`. A malformed report is logged and dropped; the
// tool's result is not touched.
void collect_verification_report(std::vector<verification::VerificationReport>& reports,
                                 const std::optional<json::Value>& metadata);

}  // namespace nyx::agent
