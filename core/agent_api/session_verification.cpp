/*
 * Forwards verification records to the shared report list and reads it back through copies, so a
 * summary is computed on a snapshot that later appends don't change.
 */
#include "core/agent_api/session_verification.hpp"

namespace nyx::agent_api {

using verification::VerificationReport;

void VerificationRuntime::record(std::span<const VerificationReport> reports) const {
  report_list_->append(reports);
}

std::vector<VerificationReport> VerificationRuntime::reports() const { return report_list_->copy(); }

verification::VerificationSummary VerificationRuntime::summary() const {
  const auto reports = report_list_->copy();
  return verification::VerificationSummary::from_reports(reports);
}

}  // namespace nyx::agent_api
