/*
 * Reduces a run result to the record that JavaScript receives. The verification summary is
 * computed once and supplies the status name, three counts, the JSON and the readable text, so
 * these forms agree with each other. Token and tool call counts come from the result itself.
 */
#include "sdk/node/event_protocol/agent_result_record.hpp"

#include <utility>

#include "base/json/writer.hpp"
#include "core/verification/status.hpp"
#include "core/verification/summary_text.hpp"

namespace nyx::node {

namespace {

// JavaScript sees unsigned 32-bit counts; larger ones wrap.
std::uint32_t result_low_bits(std::uint64_t count) { return static_cast<std::uint32_t>(count); }

}  // namespace

AgentResultRecord agent_result_record(agent::AgentResult result) {
  // Taken while the result is still whole, before its text is moved out below.
  const verification::VerificationSummary summary = result.verification_summary();
  AgentResultRecord out;
  out.text = std::move(result.text);
  // With wrapping, a core count of 4294967301 (2^32 + 5) arrives as 5; an event record leaves such
  // a count out instead.
  out.tool_calls_count = result_low_bits(result.tool_calls_count);
  out.prompt_tokens = result_low_bits(result.usage.prompt_tokens);
  out.completion_tokens = result_low_bits(result.usage.completion_tokens);
  out.total_tokens = result_low_bits(result.usage.total_tokens);
  out.verification_status = std::string(verification::json_name(summary.status));
  out.pending_verification_count = result_low_bits(summary.pending_required_check_count);
  out.failed_verification_count = result_low_bits(summary.failed_check_count);
  out.verification_report_count = result_low_bits(summary.report_count);
  out.verification_summary_json = json::to_string(summary.to_value());
  out.verification_summary_text = verification::format_verification_summary(summary);
  return out;
}

}  // namespace nyx::node
