/*
 * Derives the summary from the stored reports anew on each call, and builds the text from that
 * same summary.
 */
#include "core/agent/agent_result.hpp"

#include "core/verification/summary_text.hpp"

namespace nyx::agent {

verification::VerificationSummary AgentResult::verification_summary() const {
  return verification::VerificationSummary::from_reports(verification_reports);
}

std::string AgentResult::verification_summary_text() const {
  return verification::format_verification_summary(verification_summary());
}

}  // namespace nyx::agent
