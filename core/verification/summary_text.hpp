#pragma once

#include <string>

#include "core/verification/summary.hpp"

namespace nyx::verification {

// The one-line text of a summary, by its status alone (counts are shown as
// they are, even when they do not fit the status):
//   "Verification passed: 1 report, 1 required check."
//   "Verification failed: 2 failed checks across subjects: api, web. 3 reports, 5 required checks."
//   "Verification needs review: review required. 1 report, 0 required checks. Residual risks: 1."
//   "Verification skipped: no reports."
std::string format_verification_summary(const VerificationSummary& summary);

}  // namespace nyx::verification
