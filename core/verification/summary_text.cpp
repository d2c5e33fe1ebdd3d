/*
 * Renders a summary as one line of English. The totals are phrased first, the status then picks
 * the sentence around them, and a residual risk count above zero is appended last whatever the
 * status. Failed and NeedsReview share a helper that names the subjects when there are some.
 */
#include "core/verification/summary_text.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

namespace nyx::verification {
namespace {

// Only 1 takes the singular; 0 reads as "0 reports".
std::string count_phrase(std::uint64_t n, std::string_view singular, std::string_view plural) {
  return n == 1 ? fmt::format("1 {}", singular) : fmt::format("{} {}", n, plural);
}

// "{lead}: {what} across subjects: {subjects}. {R}, {C}." with the subject
// part left out when there are none.
std::string with_subjects(std::string_view lead, const std::string& what,
                          const std::vector<std::string>& subjects, const std::string& totals) {
  // No subjects come back as "", which selects the form without them instead of leaving "across
  // subjects: ." in the line.
  const std::string listed = subject_list(subjects);
  if (listed.empty()) return fmt::format("{}: {}. {}", lead, what, totals);
  return fmt::format("{}: {} across subjects: {}. {}", lead, what, listed, totals);
}

}  // namespace

std::string format_verification_summary(const VerificationSummary& s) {
  const std::string reports = count_phrase(s.report_count, "report", "reports");
  const std::string totals = fmt::format(
      "{}, {}.", reports, count_phrase(s.required_check_count, "required check", "required checks"));
  std::string text;
  switch (s.status) {
    case VerificationStatus::Passed: text = fmt::format("Verification passed: {}", totals); break;
    case VerificationStatus::Failed:
      // The count is zero when a report was stored as failed without a failed check, so the line
      // then says "failed report" rather than "0 failed checks".
      text = with_subjects("Verification failed",
                           s.failed_check_count > 0
                               ? count_phrase(s.failed_check_count, "failed check", "failed checks")
                               : std::string("failed report"),
                           s.failed_subjects, totals);
      break;
    case VerificationStatus::NeedsReview:
      text = with_subjects("Verification needs review",
                           s.pending_required_check_count > 0
                               ? count_phrase(s.pending_required_check_count, "pending required check",
                                              "pending required checks")
                               : std::string("review required"),
                           s.pending_subjects, totals);
      break;
    case VerificationStatus::Skipped:
      // Skipped leaves out the required checks: two reports give "Verification skipped: 2
      // reports."
      text = s.report_count == 0 ? std::string("Verification skipped: no reports.")
                                 : fmt::format("Verification skipped: {}.", reports);
      break;
  }
  if (s.residual_risk_count > 0) text += fmt::format(" Residual risks: {}.", s.residual_risk_count);
  return text;
}

}  // namespace nyx::verification
