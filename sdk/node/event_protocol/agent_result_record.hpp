#pragma once

// The run result handed to JavaScript: the final text, the counts and the
// verification summary in its three forms. Messages, cache token counts and
// the reports themselves stay in the core.

#include <cstdint>
#include <string>

#include "core/agent/agent_result.hpp"

namespace nyx::node {

struct AgentResultRecord {
  std::string text;
  // Each count keeps the low 32 bits of the core's count.
  std::uint32_t tool_calls_count = 0;
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::uint32_t total_tokens = 0;
  std::string verification_status;  // "passed", "failed", "needs_review" or "skipped"
  std::uint32_t pending_verification_count = 0;
  std::uint32_t failed_verification_count = 0;
  std::uint32_t verification_report_count = 0;
  std::string verification_summary_json;  // compact, keys in byte order
  std::string verification_summary_text;
};

// Consumes the result: its messages and reports go with it.
AgentResultRecord agent_result_record(agent::AgentResult result);

}  // namespace nyx::node
