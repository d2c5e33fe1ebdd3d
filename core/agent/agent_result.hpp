#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/llm/message.hpp"
#include "core/llm/usage.hpp"
#include "core/verification/report.hpp"
#include "core/verification/summary.hpp"

namespace nyx::agent {

// What a finished run gives back. Built only by the loop state's finish and
// finish_interrupted.
struct AgentResult {
  std::string text;                    // empty when the run was interrupted by cancellation
  std::vector<llm::Message> messages;  // the history given, then everything the run added
  std::vector<verification::VerificationReport> verification_reports;  // in arrival order
  llm::TokenUsage usage;
  std::size_t tool_calls_count = 0;

  verification::VerificationSummary verification_summary() const;
  std::string verification_summary_text() const;
};

}  // namespace nyx::agent
